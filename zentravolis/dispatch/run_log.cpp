#include "dispatch/run_log.h"

#include <cstdio>
#include <mutex>

#include "platform/platform.h"

namespace dispatch {
namespace {

const char kDefaultLogName[] = "log.txt";

bool LocalNow(std::tm* out) {
  std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return false;
#if defined(_WIN32)
  return localtime_s(out, &now) == 0;
#else
  return localtime_r(&now, out) != nullptr;  // the picture dialog's thread logs too
#endif
}

// The run log is written by the asking item and by the picture window's
// threads at once. An append is a seek to the end and a write on Windows, so
// two writers could put their lines at the same place: one line at a time.
std::mutex& FileLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

CLogFilter::~CLogFilter() = default;
void CLogFilter::Disable() { enabled_ = false; }
void CLogFilter::Enable() { enabled_ = true; }
bool CLogFilter::Accepts(const std::string&) const { return enabled_; }

CLogFile::CLogFile(const std::string& fileName)
    : fileName_(fileName.empty() ? kDefaultLogName : fileName) {}

CLogFile::~CLogFile() = default;

void CLogFile::Decorate(std::string& text) {
  std::tm now{};
  if (!LocalNow(&now)) return;
  text.insert(0, TimeStampText(now));
}

bool CLogFile::Write(std::string& text) {
  Decorate(text);
  std::lock_guard<std::mutex> lock(FileLock());
  plat::AppendLine(fileName_, text);
  return true;
}

void CLogFile::Clear() {
  std::lock_guard<std::mutex> lock(FileLock());
  FILE* f = plat::OpenFile(fileName_, "w");
  if (f) std::fclose(f);
}

CRunLog::CRunLog(const std::string& fileName) : file_(fileName) {}
CRunLog::~CRunLog() = default;

void CRunLog::WriteLine(std::string text) {
  if (!filter_.Accepts(text)) return;
  std::string line = SingleLine(text);
  file_.Write(line);
}

void CRunLog::WriteRow(const std::string& row) {
  const bool ownEnd = !row.empty() && row.back() == '\n';
  if (!filter_.Accepts(row)) return;
  std::string line = SingleLine(ownEnd ? row.substr(0, row.size() - 1) : row);
  if (ownEnd) line += '\n';
  file_.Write(line);
}

std::string SingleLine(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = plat::GbkCharBytes(text.data() + i, text.size() - i);
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (n == 2) {
      out.append(text, i, 2);
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b < 0x20 || b == 0x7F || b > 0x80) {
      // A lone lead byte would take the backslash of what follows for its
      // trail byte; 0xFF starts no character at all. (0x80 is the euro
      // sign of code page 936.)
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += text[i];
    }
    i += n;
  }
  return out;
}

std::string TimeStampText(const std::tm& t) {
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "[%d-%d-%d %d:%d:%d]------> ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return stamp;
}

}  // namespace dispatch
