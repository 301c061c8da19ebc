// What a handset's run left behind, told after the run: the lines it added
// to the run log, the error records it wrote or removed, the rows it added
// to the results database.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "results_reader.h"

namespace zvstation {

constexpr const char* kErrorDir = "MmiErrDir";

// A device's or the plug-in's GBK text, safe and readable in UTF-8.
std::string Shown(const std::string& gbk);

struct ReportLine {
  bool station;      // a line of the station's own ("[station] ..."), else a quoted file line
  std::string text;  // UTF-8
};

class RunReport {
 public:
  RunReport(std::string runLog, std::string results) : runLog_(std::move(runLog)), results_(std::move(results)) {}

  // Takes the state before the run.
  void Begin();
  // Compares with the state after it.
  std::vector<ReportLine> End();

  // Filled by End(): the newest run row, when the run added one.
  bool newRun() const { return newRun_; }
  const ResultsSnapshot& results() const { return after_; }

 private:
  std::string runLog_, results_;
  std::map<std::string, std::string> records0_;
  uintmax_t log0_ = 0;
  ResultsSnapshot before_, after_;
  bool newRun_ = false;
};

}  // namespace zvstation
