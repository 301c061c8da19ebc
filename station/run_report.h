// What a handset's run left behind, told after the run: the lines it added
// to the run log, the error records it wrote or removed, the rows the host
// library reported storing for it (and any it could not store).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plugin_binding.h"
#include "results_reader.h"

namespace zvstation {

constexpr const char* kErrorDir = ZV_RECORD_FOLDER;

// A device's or the plug-in's GBK text, safe and readable in UTF-8.
std::string Shown(const std::string& gbk);

struct ReportLine {
  bool station;      // a line of the station's own ("[station] ..."), else a quoted file line
  std::string text;  // UTF-8
};

// The error records of MmiErrDir that runs touch, as the station last saw
// them: only the tested handset's record is ever read, so a folder of
// thousands of old records costs nothing.
class ErrorRecords {
 public:
  // Reads the record of `name` as it is now.
  void Remember(const std::string& name);
  // How the records of `names` changed since last seen ("written: ...",
  // "removed"), remembering them as they are now.
  std::vector<ReportLine> Changes(const std::vector<std::string>& names);

 private:
  std::map<std::string, std::string> known_;
};

class RunReport {
 public:
  RunReport(std::string runLog, std::string results, ResultsReader& reader, ErrorRecords& records)
      : runLog_(std::move(runLog)), results_(std::move(results)), reader_(reader), records_(records) {}

  // Takes the state before the run.
  void Begin();
  // The session start item showed its result: `serial` is the serial
  // number of its outcome record, "" when it did not pass; `cut` when the
  // record could not hold all of it. Its handset's error record is taken as
  // it was before the run end writes or removes it.
  void SessionStarted(const std::string& serial, bool cut);
  // The serial number the session start gave; "" before, or when it failed.
  const std::string& serial() const { return serial_; }
  bool serialCut() const { return serialCut_; }
  // Compares with the state after the run, given the uploads of the run.
  std::vector<ReportLine> End(const std::vector<Upload>& uploads);

  // Filled by End().
  bool runStored() const { return runStored_; }  // a run row stored and read back
  const RunRow& run() const { return run_; }
  bool logGrew() const { return logGrew_; }
  // "PATH: reason" of every result that was not stored.
  const std::vector<std::string>& notStored() const { return notStored_; }

 private:
  std::string AddedLog() const;

  std::string runLog_, results_;
  ResultsReader& reader_;
  ErrorRecords& records_;
  uintmax_t log0_ = 0;
  std::string serial_;
  bool serialCut_ = false;
  bool runStored_ = false, logGrew_ = false;
  RunRow run_;
  std::vector<std::string> notStored_;
};

}  // namespace zvstation
