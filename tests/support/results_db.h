// Reads back what the host library stored in its results database.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace zvtest {

// A column value as text; nullopt for NULL.
using DbRow = std::vector<std::optional<std::string>>;

// A failed open or a statement SQLite rejects is recorded as a test failure, and the rows come
// back empty instead of the test being aborted, so a caller that compares them goes on to its own
// check.
inline std::vector<DbRow> QueryResults(const std::string& file, const char* sql) {
  std::vector<DbRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file;
    // SQLite usually hands out a handle even when the open fails, and that handle still has to be
    // closed.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) {
      DbRow row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (sqlite3_column_type(st, i) == SQLITE_NULL) {
          row.emplace_back(std::nullopt);
        } else {
          // The text is fetched before its length because an integer column is converted to text
          // by this call, and the byte count then measures the converted form.
          const unsigned char* text = sqlite3_column_text(st, i);
          row.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                       static_cast<size_t>(sqlite3_column_bytes(st, i))));
        }
      }
      rows.push_back(row);
    }
  }
  // The statement goes before the connection, since SQLite will not close a connection that still
  // has one; after a failed prepare it is null and this does nothing.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

}  // namespace zvtest
