// The session's account of its handsets: the outcome of every handset run,
// each handset's last verdict, and the summary line and the exit status the
// station ends with.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "floor_accounting.h"
#include "handset_outcome.h"

namespace zvstation {

class SessionSummary {
 public:
  // A run of a handset this session has tested before is its retest.
  bool IsRetest(const std::string& key) const { return lastPassed_.count(key) != 0; }
  void Add(const HandsetOutcome& outcome);
  // "summary: ..." with the session's figures.
  std::string Text(const RunFigures& session, bool simulated) const;
  // The exit status of a session the station did not stop on its own.
  int ExitStatus() const;

 private:
  std::vector<HandsetOutcome> outcomes_;
  std::map<std::string, bool> lastPassed_;
};

}  // namespace zvstation
