// The run log: a plain text file per test station window that collects the
// failures and the longer items' progress, one time-stamped line at a time.
// Each line is one open, one append, one close, so the station can read,
// copy or delete the file whenever it is idle.
#pragma once

#include <ctime>
#include <string>

namespace dispatch {

// Decides whether a line is written. Nothing in the plug-in disables it.
class CLogFilter {
 public:
  virtual ~CLogFilter();
  virtual void Disable();
  virtual void Enable();
  virtual bool Accepts(const std::string& text) const;  // the text is not looked at

 private:
  bool enabled_ = true;
};

// Writes lines to one file; "log.txt" when built on an empty name.
class CLogFile {
 public:
  explicit CLogFile(const std::string& fileName);
  // Puts the local time stamp in front of `text`; unchanged when the local
  // time cannot be had.
  virtual void Decorate(std::string& text);
  virtual ~CLogFile();
  // Decorates `text` in place, then appends it and a line end to the file
  // (created when absent). A file that cannot be opened is skipped; true.
  virtual bool Write(std::string& text);
  // Leaves the file empty.
  virtual void Clear();

  const std::string& fileName() const { return fileName_; }

 private:
  std::string fileName_;
};

// Built on the stack by whoever wants to write; building one touches no file.
class CRunLog {
 public:
  explicit CRunLog(const std::string& fileName);
  virtual ~CRunLog();
  // The way every caller writes: if the filter accepts the line, write it.
  // Whatever the text holds, it is one line of the file (SingleLine).
  void WriteLine(std::string text);
  // A row of the result table: its own line end stays, so an empty line
  // follows it in the file.
  void WriteRow(const std::string& row);

  CLogFilter& filter() { return filter_; }
  CLogFile& file() { return file_; }

 private:
  CLogFilter filter_;
  CLogFile file_;
};

// Text of devices and files made fit for one line of a log: CR and LF
// written as \r and \n, every other control byte (ESC, BEL, ...) and a GBK
// lead byte without its trail byte as \xHH, so no device can end a line,
// forge one or steer the terminal that shows the log. GBK characters stay
// whole; text without such bytes is unchanged.
std::string SingleLine(const std::string& text);

// "[2009-12-31 8:5:3]------> ": decimal numbers without leading zeros.
std::string TimeStampText(const std::tm& localTime);

}  // namespace dispatch
