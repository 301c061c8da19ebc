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

ResultsSnapshot ReadResults(const std::string& file) {
  ResultsSnapshot s;
  sqlite3* db = nullptr;
  // Read-only, and never creating the file: the host library owns it.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return s;
  }
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* st = nullptr;
  const char* counts = "SELECT (SELECT COUNT(*) FROM item_results), (SELECT COUNT(*) FROM run_results)";
  if (sqlite3_prepare_v2(db, counts, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    s.readable = true;
    s.itemRows = sqlite3_column_int64(st, 0);
    s.runRows = sqlite3_column_int64(st, 1);
  }
  sqlite3_finalize(st);
  st = nullptr;
  if (s.readable &&
      sqlite3_prepare_v2(db, "SELECT serial, failed, duration_sec, summary FROM run_results ORDER BY id DESC LIMIT 1",
                         -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    s.serial = Column(st, 0);
    s.failed = sqlite3_column_int(st, 1);
    s.durationSec = sqlite3_column_int64(st, 2);
    s.summary = Column(st, 3);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return s;
}

}  // namespace zvstation
