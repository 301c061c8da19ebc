/*
 * Runs a statement against a station's SQLite file or a PostgreSQL database and hands the rows out
 * one at a time through a common Row. OpenSqlite and OpenPostgres check the tables first and
 * return a Database that owns the connection. Its dialect goes into building the statement; Each
 * then binds the parameters, walks the result inside a transaction and turns a failure into a
 * message that names the source. A Row is a view of the current result row, so it must not be kept
 * after the callback.
 */
#include "report_db.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

#include "plenkor_item_info.h"
#include "zv_text.h"

namespace zvreport {

// Parses the text form, in which both databases deliver numbers here. Null counts as 0, so a
// caller that must tell the two apart asks Null first, as RetestRow does.
long long Row::Int(int column) const { return Null(column) ? 0 : std::atoll(Raw(column).c_str()); }

namespace {

std::string OneLine(std::string why) {
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  return why;
}

// --- a station's file -------------------------------------------------------

class SqliteRow : public Row {
 public:
  explicit SqliteRow(sqlite3_stmt* q) : q_(q) {}
  bool Null(int c) const override { return sqlite3_column_type(q_, c) == SQLITE_NULL; }
  std::string Raw(int c) const override {
    // Read as a blob, the GBK bytes come unconverted, and SQLite turns an integer into its digits,
    // which Int can parse. A zero-length value comes back as a null pointer and becomes an empty
    // string.
    const void* t = sqlite3_column_blob(q_, c);
    return t ? std::string(static_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_column_bytes(q_, c)))
             : std::string();
  }
  // The station stores the plug-in's texts as it sent them: GBK.
  std::string Shown(int c) const override {
    return zvtext::GbkToUtf8(Raw(c));
  }

 private:
  sqlite3_stmt* q_;
};

// A missing column, a missing table and a file SQLite cannot read all give false. The table name
// is pasted into the SQL, so pass literals; the column is bound.
bool HasColumn(sqlite3* db, const char* table, const char* column) {
  sqlite3_stmt* q = nullptr;
  bool found = false;
  const std::string sql =
      std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = ?1";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(q, 1, column, -1, SQLITE_STATIC);
    found = sqlite3_step(q) == SQLITE_ROW;
  }
  sqlite3_finalize(q);
  return found;
}

class SqliteDatabase : public Database {
 public:
  SqliteDatabase(sqlite3* db, std::string file, bool legacy, bool unsplit)
      : db_(db), file_(std::move(file)), legacy_(legacy), unsplit_(unsplit) {}
  ~SqliteDatabase() override { sqlite3_close(db_); }
  Dialect dialect() const override { return {false, legacy_, unsplit_}; }

  bool Each(const std::string& sql, const std::vector<std::string>& params,
            const std::function<bool(const Row&)>& row, std::string& error) override {
    // One read transaction: the station may be writing right now.
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* q = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &q, nullptr);
    // SQLite numbers parameters from 1. A failed prepare or bind stays in rc, so the walk is
    // skipped and the error is reported below.
    for (size_t i = 0; rc == SQLITE_OK && i < params.size(); ++i)
      rc = sqlite3_bind_text(q, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    const SqliteRow r(q);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      rc = sqlite3_step(q);
      // Setting SQLITE_DONE makes a stop asked for by the callback end as a success.
      if (rc == SQLITE_ROW && !row(r)) rc = SQLITE_DONE;
    }
    // The message is fetched before finalize and COMMIT, because a later call on the connection
    // can replace it.
    if (rc != SQLITE_DONE) error = file_ + ": " + sqlite3_errmsg(db_);
    sqlite3_finalize(q);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3* db_;
  std::string file_;
  bool legacy_;
  bool unsplit_;
};

// --- the line's database --------------------------------------------------------

class PgRow : public Row {
 public:
  // In single-row mode a row result holds exactly one row, hence the fixed row index 0 below.
  explicit PgRow(const PGresult* r) : r_(r) {}
  bool Null(int c) const override { return PQgetisnull(r_, 0, c) != 0; }
  std::string Raw(int c) const override {
    return std::string(PQgetvalue(r_, 0, c), static_cast<size_t>(PQgetlength(r_, 0, c)));
  }
  // Asked for in UTF-8 at connect.
  std::string Shown(int c) const override { return Raw(c); }

 private:
  const PGresult* r_;
};

class PgDatabase : public Database {
 public:
  PgDatabase(PGconn* pg, std::string shown) : pg_(pg), shown_(std::move(shown)) {}
  ~PgDatabase() override { PQfinish(pg_); }
  Dialect dialect() const override { return {true, false, false}; }

  bool Each(const std::string& sql, const std::vector<std::string>& params,
            const std::function<bool(const Row&)>& row, std::string& error) override {
    PQclear(PQexec(pg_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    // Row by row: the retests are streamed, never held whole.
    bool ok = PQsendQueryParams(pg_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                values.data(), nullptr, nullptr, 0) == 1 &&
              PQsetSingleRowMode(pg_) == 1;
    std::string why = ok ? "" : PQerrorMessage(pg_);
    // Keeps a wanted stop apart from an error: once the callback has declined further rows, the
    // error that the cancelled query may send is ignored and ok stays true.
    bool walking = ok;
    // libpq needs the results read until null before the next command, so after a stop the loop
    // goes on draining. After an error it ends early, and the PQexec for COMMIT discards what is
    // left.
    while (PGresult* r = ok ? PQgetResult(pg_) : nullptr) {
      const ExecStatusType s = PQresultStatus(r);
      if (s == PGRES_SINGLE_TUPLE) {
        if (walking && !row(PgRow(r))) {
          walking = false;
          PQrequestCancel(pg_);
        }
      } else if (s != PGRES_TUPLES_OK && walking) {
        why = PQresultErrorMessage(r);
        ok = false;
      }
      PQclear(r);
    }
    PQclear(PQexec(pg_, "COMMIT"));
    if (!ok) {
      why = OneLine(why);
      // OpenPostgres lets a database without an item_results table through, so that case surfaces
      // here as the server's "does not exist" and gets the hint.
      error = shown_ + ": " + why +
              (why.find("does not exist") != std::string::npos
                   ? " (has a station forwarded to it yet?)"
                   : "");
    }
    return ok;
  }

 private:
  PGconn* pg_;
  std::string shown_;
};

}  // namespace

std::unique_ptr<Database> OpenSqlite(const std::string& file, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    error = file + ": no such file (a results database, or a PostgreSQL connection string)";
    return nullptr;
  }
  sqlite3* db = nullptr;
  // Read-only: the station may be writing it right now.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = file + ": " + sqlite3_errmsg(db);
    sqlite3_close(db);
    return nullptr;
  }
  // Waits up to five seconds for a lock the station holds instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  // The counting runs in SQLite's sorters and temporary tables: small
  // page caches that spill to temporary files keep the report's memory
  // the same whatever the number of rows.
  sqlite3_exec(db, "PRAGMA temp_store = FILE; PRAGMA cache_size = -1000; PRAGMA temp.cache_size = -1000",
               nullptr, nullptr, nullptr);
  if (!HasColumn(db, "run_results", "serial") || !HasColumn(db, "item_results", "info")) {
    error = file + ": not a results database (no run_results and item_results tables)";
    sqlite3_close(db);
    return nullptr;
  }
  const bool legacy = !HasColumn(db, "run_results", "run_no") ||
                      !HasColumn(db, "item_results", "run_no");
  // Read-only, so the report splits an older file's rows as a station
  // opening it would, without storing them.
  const bool unsplit = !HasColumn(db, "item_results", "message");
  if (unsplit && !plenkor::AddItemInfoFunctions(db)) {
    error = file + ": " + sqlite3_errmsg(db);
    sqlite3_close(db);
    return nullptr;
  }
  return std::make_unique<SqliteDatabase>(db, file, legacy, unsplit);
}

std::unique_ptr<Database> OpenPostgres(const std::string& conninfo, std::string& error) {
  const char* keys[] = {"connect_timeout", "application_name", "dbname", "client_encoding",
                        nullptr};
  // The order matters: with 1 as the last argument below, the string under dbname is expanded in
  // place and later keys win. It may override the timeout and the application name but not
  // client_encoding, on which PgRow::Shown relies.
  const char* values[] = {"10", "zv-report", conninfo.c_str(), "UTF8", nullptr};
  PGconn* pg = PQconnectdbParams(keys, values, 1);
  if (!pg || PQstatus(pg) != CONNECTION_OK) {
    error = ShownSource(conninfo) + ": " + OneLine(pg ? PQerrorMessage(pg) : "out of memory");
    PQfinish(pg);
    return nullptr;
  }
  // Tables made by an older forwarder, not yet upgraded by a newer one.
  PGresult* r = PQexec(pg,
                       "SELECT to_regclass('item_results') IS NULL OR (SELECT count(*) FROM pg_attribute "
                       "WHERE attrelid = to_regclass('item_results') AND attname IN ('item_name', "
                       "'message') AND NOT attisdropped) = 2");
  // Status and row count are tested before the cell is read, so a failed query counts as not
  // current. In text form PostgreSQL writes true as "t".
  const bool current = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 &&
                       PQgetvalue(r, 0, 0)[0] == 't';
  PQclear(r);
  if (!current) {
    error = ShownSource(conninfo) +
            ": the line's item_results table has no item_name and message columns yet; a station "
            "of this release adds them when it next connects";
    PQfinish(pg);
    return nullptr;
  }
  return std::make_unique<PgDatabase>(pg, ShownSource(conninfo));
}

}  // namespace zvreport
