#include "results_reader.h"

#include <sqlite3.h>

namespace zvstation {
namespace {

std::string Column(sqlite3_stmt* st, int i) {
  const unsigned char* t = sqlite3_column_text(st, i);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, i)))
           : std::string();
}

}  // namespace

bool ReadRunRow(const std::string& file, long long id, RunRow& row, std::string& error) {
  sqlite3* db = nullptr;
  // Read-only, and never creating the file: the host library owns it.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* st = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db, "SELECT serial, failed, duration_sec, summary FROM run_results WHERE id = ?1", -1, &st,
                         nullptr) == SQLITE_OK &&
      sqlite3_bind_int64(st, 1, id) == SQLITE_OK) {
    int step = sqlite3_step(st);
    if (step == SQLITE_ROW) {
      row.serial = Column(st, 0);
      row.failed = sqlite3_column_int(st, 1);
      row.durationSec = sqlite3_column_int64(st, 2);
      row.summary = Column(st, 3);
      found = true;
    } else {
      error = step == SQLITE_DONE ? "run row " + std::to_string(id) + " is not in the file" : sqlite3_errmsg(db);
    }
  } else {
    error = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return found;
}

}  // namespace zvstation
