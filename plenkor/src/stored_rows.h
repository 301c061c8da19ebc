// The forwarder's view of the station's results file: its identity, how many
// rows lie in a range of ids, and the rows themselves in PostgreSQL's COPY
// text form. Read on a connection of its own; nothing here writes the file.
#ifndef PLENKOR_STORED_ROWS_H
#define PLENKOR_STORED_ROWS_H

#include <sqlite3.h>

#include <string>

#include "line_os.h"

namespace plenkor {

constexpr int kLineTableCount = 2;  // item_results, run_results

struct LineTable {
  const char* name;
  const char* pgColumns;  // after station_uid and local_id, in the order read
};
extern const LineTable kLineTables[kLineTableCount];

class StoredRows {
 public:
  // The owner closes it: a child made by fork() has a copy of the object
  // and must leave its parent's connection alone.
  StoredRows() = default;
  StoredRows(const StoredRows&) = delete;
  StoredRows& operator=(const StoredRows&) = delete;

  // Opens the file uploads go to, again when it was replaced; false while
  // it does not exist or has no identity yet. `changed`: another file (or
  // identity) than before.
  bool Open(const std::string& path, bool& changed);
  void Close();
  bool open() const { return db_ != nullptr; }
  const std::string& uid() const { return uid_; }

  // The newest station name in the file, UTF-8; empty when none.
  std::string StationName();
  // The highest id of a table (0 when empty); -1 when the file cannot say.
  long long MaxId(int table);
  // Rows with after < id <= upTo; -1 when the file cannot say.
  long long CountBetween(int table, long long after, long long upTo);

  // Reads rows after < id <= upTo, in id order, in pieces: each Next
  // appends up to `rows` of them to `copy` as COPY text lines (station_uid,
  // local_id, then the table's columns) and says how many; 0 at the end, -1
  // when the file failed. End() before the next Begin().
  bool Begin(int table, long long after, long long upTo);
  int Next(int rows, std::string& copy, long long& lastId);
  void End();

  // The marks the server confirmed last, kept beside the file, so that a
  // station restarted while the server is away still knows how many rows
  // wait. Only a hint: the server's answer replaces it at every contact.
  void LoadMarkHint(long long (&marks)[kLineTableCount]) const;
  void SaveMarkHint(const long long (&marks)[kLineTableCount]) const;

 private:
  void AppendText(const unsigned char* text, int bytes, std::string& copy);
  bool HasItemColumns();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* read_[kLineTableCount] = {nullptr, nullptr};
  sqlite3_stmt* reading_ = nullptr;
  int readingColumns_ = 0;
  std::string path_, uid_, utf8_;
  LineFileId id_;
};

}  // namespace plenkor

#endif
