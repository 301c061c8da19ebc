// Reads back what the host library stored for this station, row by row id
// as the host library reported them, so that the station names the handset
// it has just tested and never another station's on a shared file.
#pragma once

#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace zvstation {

struct RunRow {
  std::string serial;   // GBK, as uploaded
  int failed = 0;
  long long durationSec = 0;
  std::string summary;  // GBK
};

// One read-only connection to the results file, kept between handsets with
// its query prepared. It is opened again when the file has been replaced
// (moved away, deleted, made anew) and when a read fails, so a read never
// answers from a file that is no longer the one the host library writes.
class ResultsReader {
 public:
  ResultsReader() = default;
  ~ResultsReader();
  ResultsReader(const ResultsReader&) = delete;
  ResultsReader& operator=(const ResultsReader&) = delete;

  // False with the reason in `error` when the row cannot be read back.
  bool ReadRunRow(const std::string& file, long long id, RunRow& row, std::string& error);
  // Lets the file go (before the host library closes it, so that its close
  // folds the log back in and removes it).
  void Close();

 private:
  bool Open(const std::string& file, std::string& error);
  bool Read(long long id, RunRow& row, std::string& error);
  bool SameFile() const;

  std::string file_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  unsigned long long dev_ = 0, ino_ = 0;  // the file opened (POSIX)
};

}  // namespace zvstation
