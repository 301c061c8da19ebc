/*
 * Works out what one run changed by comparing the state before it with the state after. Begin()
 * notes the run log's size, SessionStarted() stores the handset's error record as it stands, and
 * End() turns the differences and the reported uploads into report lines. The order matters: End()
 * measures the log against Begin()'s size and the records against what ErrorRecords last saw. That
 * store and the results reader are held by reference and must outlive the report.
 */
#include "run_report.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "console.h"
#include "storage.h"
#include "text_codec.h"

namespace fs = std::filesystem;

namespace zvstation {
namespace {

bool ReadFile(const fs::path& file, std::string& bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Splits at newlines, dropping a trailing carriage return and empty lines: "a\r\n\nb" gives "a"
// and "b". A last line without a newline is kept.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t nl = bytes.find('\n', start);
    std::string line = bytes.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string RecordLines(const std::string& bytes) {
  std::string out;
  for (const std::string& l : Lines(bytes)) out += (out.empty() ? "" : ", ") + Shown(l);
  return out.empty() ? "(empty)" : out;
}

// A file that is missing or cannot be measured counts as 0 bytes, so a log first created during
// the run is reported in full.
uintmax_t FileSize(const std::string& file) {
  std::error_code ec;
  uintmax_t n = fs::file_size(file, ec);
  return ec ? 0 : n;
}

}  // namespace

std::string Shown(const std::string& gbk) { return EncodeUtf8(Printable(DecodeGbk(gbk))); }

void ErrorRecords::Remember(const std::string& name) {
  if (!PlainFileName(name)) return;
  std::error_code ec;
  std::string bytes;
  const fs::path file = fs::path(kErrorDir) / name;
  // A record that is absent or unreadable is forgotten, so its later appearance counts as written.
  if (fs::is_regular_file(file, ec) && ReadFile(file, bytes)) known_[name] = bytes;
  else known_.erase(name);
}

std::vector<ReportLine> ErrorRecords::Changes(const std::vector<std::string>& names) {
  std::vector<ReportLine> out;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    bool seen = false;
    // The session start and the run row often name the same handset; its record is then read only
    // once.
    for (size_t j = 0; j < i; ++j) seen = seen || names[j] == name;
    if (seen || !PlainFileName(name)) continue;
    const fs::path file = fs::path(kErrorDir) / name;
    std::error_code ec;
    std::string bytes;
    const bool exists = fs::is_regular_file(file, ec) && ReadFile(file, bytes);
    auto was = known_.find(name);
    // Compares content, not time: a record rewritten with the same bytes is not reported. One that
    // existed but was never remembered shows up as written.
    if (exists && (was == known_.end() || was->second != bytes)) {
      out.push_back({true, std::string("error record ") + kErrorDir + "/" + Shown(name) + " written: " + RecordLines(bytes)});
      known_[name] = bytes;
    } else if (!exists && was != known_.end()) {
      out.push_back({true, std::string("error record ") + kErrorDir + "/" + Shown(name) + " removed"});
      known_.erase(was);
    }
  }
  return out;
}

void RunReport::Begin() {
  log0_ = FileSize(runLog_);
  serial_.clear();
  serialCut_ = false;
}

void RunReport::SessionStarted(const std::string& serial, bool cut) {
  serial_ = serial;
  serialCut_ = cut;
  // A cut serial number is not the full file name, so it would point at the wrong record.
  if (!cut) records_.Remember(serial_);
}

std::string RunReport::AddedLog() const {
  // A log that kept its size or shrank yields nothing. If it grew from 1000 to 1250 bytes, reading
  // starts at offset 1000 and returns the new 250.
  if (FileSize(runLog_) <= log0_) return std::string();
  std::ifstream in(runLog_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(log0_));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<ReportLine> RunReport::End(const std::vector<Upload>& uploads) {
  std::vector<ReportLine> out;
  const std::string added = AddedLog();
  logGrew_ = !added.empty();
  if (logGrew_) {
    // An entry starts with its time stamp; some (a folder listing) run over
    // several lines of the file.
    std::vector<std::string> shown = Lines(added);
    // Lines() leaves out empty lines, so line[0] below always exists. Continuation lines are shown
    // but not counted as entries.
    size_t entries = 0;
    for (const std::string& line : shown)
      if (line[0] == '[' && line.find("]------> ") != std::string::npos) ++entries;
    out.push_back({true, "run log " + runLog_ + ": " + std::to_string(entries) +
                             (entries == 1 ? " entry" : " entries") + " added"});
    for (const std::string& l : shown) out.push_back({false, "    " + Shown(l)});
  }
  // Only the rows the host library said it stored for this run are ours:
  // another station may write into the same file at the same time.
  size_t items = 0;
  long long runRow = 0;
  notStored_.clear();
  runStored_ = false;
  // Row 0 marks a failed upload. Item rows 11 and 12, run row 5 and one failure end up as "2 item
  // rows, run row 5; NOT STORED: 1". With several run rows the last one is used.
  for (const Upload& u : uploads) {
    if (u.row == 0) {
      notStored_.push_back(std::string(u.run ? "run row" : "item row") + " not stored: " + Shown(u.error));
      continue;
    }
    if (u.run) runRow = u.row;
    else ++items;
  }
  std::string runText = "no run row";
  if (runRow) {
    std::string why;
    if (reader_.ReadRunRow(results_, runRow, run_, why)) {
      runStored_ = true;
      runText = "run row " + std::to_string(runRow);
    } else {
      // A run row that was stored but cannot be read back joins the not stored list, and
      // runStored_ stays false.
      notStored_.push_back("run row " + std::to_string(runRow) + " cannot be read back: " + why);
      runText = "run row " + std::to_string(runRow) + " unreadable";
    }
  }
  // The plug-in writes or removes the record of the handset it tested,
  // named by the serial number of its session start and the run row.
  std::vector<std::string> touched;
  if (!serialCut_) touched.push_back(serial_);
  // run_ keeps the previous handset's values when no row was read, so its serial counts only when
  // runStored_ is set.
  if (runStored_) touched.push_back(run_.serial);
  for (ReportLine& l : records_.Changes(touched)) out.push_back(std::move(l));
  out.push_back({true, "results " + fs::path(results_).filename().string() + ": " + std::to_string(items) +
                           (items == 1 ? " item row, " : " item rows, ") + runText +
                           (notStored_.empty() ? std::string() : "; NOT STORED: " + std::to_string(notStored_.size()))});
  for (const std::string& n : notStored_) out.push_back({true, "  " + n});
  return out;
}

}  // namespace zvstation
