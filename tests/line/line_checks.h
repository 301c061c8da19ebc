// What the line tests check of a station's file against the line database:
// every stored row there once, in the file's order, with the same values.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "line/pg_server.h"
#include "zv_text.h"

namespace zvtest {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

inline std::string Utf8(const std::string& gbk) {
  return zvtext::GbkToUtf8(gbk);
}

inline Rows SqliteRows(const fs::path& file, const std::string& sql, bool gbk) {
  Rows rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file;
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK)
    ADD_FAILURE() << sqlite3_errmsg(db);
  while (q && sqlite3_step(q) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(q); ++c) {
      const unsigned char* t = sqlite3_column_text(q, c);
      std::string v = t ? std::string(reinterpret_cast<const char*>(t),
                                      static_cast<size_t>(sqlite3_column_bytes(q, c)))
                        : std::string();
      row.push_back(gbk ? Utf8(v) : v);
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  return rows;
}

inline std::string Uid(const fs::path& file) {
  Rows r = SqliteRows(file, "SELECT uid FROM station_identity", false);
  return r.size() == 1 ? r[0][0] : std::string();
}

// The same columns on both sides; the line's in arrival order.
struct TableCheck {
  const char* table;
  const char* columns;
};
const TableCheck kTables[] = {
    {"item_results",
     "command, passed, elapsed_ms, info, text1, text2, text3, flag, window_no, station, run_no, "
     "item_name, message"},
    {"run_results",
     "station_tag, serial, failed, duration_sec, summary, flag, window_no, station, run_no"},
};

// Every row of `file` is in the line database once, in the file's order,
// with the same values; returns the number of rows.
inline size_t ExpectForwardedExactlyOnce(const zvtest::PgServer& pg, const fs::path& file) {
  const std::string uid = Uid(file);
  EXPECT_EQ(uid.size(), 32u) << file;
  size_t total = 0;
  for (const TableCheck& t : kTables) {
    const std::string localTime = "COALESCE(local_time, '')";
    Rows local = SqliteRows(file,
                            std::string("SELECT id, ") + t.columns + ", " + localTime + " FROM " +
                                t.table + " ORDER BY id",
                            true);
    std::string why;
    Rows line = pg.Query(std::string("SELECT local_id, ") + t.columns +
                             ", to_char(local_time, 'YYYY-MM-DD HH24:MI:SS.MS') FROM " + t.table +
                             " WHERE station_uid = '" + uid + "' ORDER BY line_id",
                         &why);
    EXPECT_TRUE(why.empty()) << why;
    EXPECT_EQ(local.size(), line.size()) << t.table << " of " << file;
    for (size_t i = 0; i < local.size() && i < line.size(); ++i)
      if (local[i] != line[i]) {
        ADD_FAILURE() << t.table << " of " << file << ": row " << i << " differs (local id "
                      << local[i][0] << ", line local_id " << line[i][0] << ")";
        break;
      }
    total += local.size();
  }
  return total;
}

}  // namespace zvtest
