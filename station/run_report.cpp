#include "run_report.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "console.h"
#include "text_codec.h"

namespace fs = std::filesystem;

namespace zvstation {
namespace {

// The error records in MmiErrDir, to say which a run wrote or removed.
std::map<std::string, std::string> ErrorRecords() {
  std::map<std::string, std::string> records;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(kErrorDir, ec)) {
    if (!e.is_regular_file(ec)) continue;
    std::ifstream in(e.path(), std::ios::binary);
    records[e.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return records;
}

std::string RecordLines(const std::string& bytes) {
  std::string out;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t nl = bytes.find('\n', start);
    std::string line = bytes.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out += (out.empty() ? "" : ", ") + Shown(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out.empty() ? "(empty)" : out;
}

uintmax_t FileSize(const std::string& file) {
  std::error_code ec;
  uintmax_t n = fs::file_size(file, ec);
  return ec ? 0 : n;
}

}  // namespace

std::string Shown(const std::string& gbk) { return EncodeUtf8(Printable(DecodeGbk(gbk))); }

void RunReport::Begin() {
  before_ = ReadResults(results_);
  records0_ = ErrorRecords();
  log0_ = FileSize(runLog_);
  newRun_ = false;
}

std::vector<ReportLine> RunReport::End() {
  std::vector<ReportLine> out;
  const uintmax_t log1 = FileSize(runLog_);
  if (log1 > log0_) {
    std::ifstream in(runLog_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(log0_));
    std::string added((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An entry starts with its time stamp; some (a folder listing) run over
    // several lines of the file.
    size_t start = 0, entries = 0;
    std::vector<std::string> shown;
    while (start < added.size()) {
      size_t nl = added.find('\n', start);
      std::string line = added.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) {
        shown.push_back(line);
        if (line[0] == '[' && line.find("]------> ") != std::string::npos) ++entries;
      }
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    out.push_back({true, "run log " + runLog_ + ": " + std::to_string(entries) +
                             (entries == 1 ? " entry" : " entries") + " added"});
    for (const std::string& l : shown) out.push_back({false, "    " + Shown(l)});
  }
  const auto records1 = ErrorRecords();
  for (const auto& [name, content] : records1) {
    auto was = records0_.find(name);
    if (was == records0_.end() || was->second != content)
      out.push_back({true, std::string("error record ") + kErrorDir + "/" + Shown(name) +
                               " written: " + RecordLines(content)});
  }
  for (const auto& [name, content] : records0_)
    if (!records1.count(name)) out.push_back({true, std::string("error record ") + kErrorDir + "/" + Shown(name) + " removed"});
  after_ = ReadResults(results_);
  newRun_ = after_.readable && after_.runRows > before_.runRows;
  if (after_.readable)
    out.push_back({true, "results " + fs::path(results_).filename().string() + ": " +
                             std::to_string(after_.itemRows - before_.itemRows) + " item rows" +
                             (newRun_ ? ", 1 run row" : ", no run row")});
  return out;
}

}  // namespace zvstation
