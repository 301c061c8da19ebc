#include "line_link.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "copy_text.h"
#include "plenkor_item_info.h"

namespace plenkor {
namespace {

// Created on first contact; several stations may make first contact at
// once, so the creation runs under a line-wide advisory lock.
constexpr char kSchema[] =
    "BEGIN;"
    "SELECT pg_advisory_xact_lock(7462016);"
    "CREATE TABLE IF NOT EXISTS stations ("
    "  station_uid   text PRIMARY KEY,"
    "  station       text,"
    "  first_contact timestamptz NOT NULL DEFAULT now(),"
    "  last_contact  timestamptz NOT NULL DEFAULT now());"
    "CREATE TABLE IF NOT EXISTS item_results ("
    "  line_id      bigserial PRIMARY KEY,"
    "  station_uid  text        NOT NULL,"
    "  local_id     bigint      NOT NULL,"
    "  station      text,"
    "  window_no    integer     NOT NULL,"
    "  run_no       bigint,"
    "  recorded_at  timestamptz NOT NULL,"
    "  local_time   timestamp   NOT NULL,"
    "  command      text,"
    "  passed       integer     NOT NULL,"
    "  elapsed_ms   bigint      NOT NULL,"
    "  info         text,"
    "  text1        text,"
    "  text2        text,"
    "  text3        text,"
    "  flag         integer     NOT NULL,"
    "  forwarded_at timestamptz NOT NULL DEFAULT now(),"
    "  item_name    text,"
    "  message      text,"
    "  UNIQUE (station_uid, local_id));"
    "CREATE TABLE IF NOT EXISTS run_results ("
    "  line_id      bigserial PRIMARY KEY,"
    "  station_uid  text        NOT NULL,"
    "  local_id     bigint      NOT NULL,"
    "  station      text,"
    "  window_no    integer     NOT NULL,"
    "  run_no       bigint,"
    "  recorded_at  timestamptz NOT NULL,"
    "  local_time   timestamp   NOT NULL,"
    "  station_tag  integer     NOT NULL,"
    "  serial       text,"
    "  failed       integer     NOT NULL,"
    "  duration_sec bigint      NOT NULL,"
    "  summary      text,"
    "  flag         integer     NOT NULL,"
    "  forwarded_at timestamptz NOT NULL DEFAULT now(),"
    "  UNIQUE (station_uid, local_id));"
    "CREATE INDEX IF NOT EXISTS item_results_local_time ON item_results (local_time);"
    "CREATE INDEX IF NOT EXISTS item_results_run ON item_results (station_uid, run_no);"
    "CREATE INDEX IF NOT EXISTS run_results_local_time ON run_results (local_time);"
    "CREATE INDEX IF NOT EXISTS run_results_serial ON run_results (serial);"
    "COMMIT;";

// The same line-wide lock, for an upgrade of the tables.
constexpr char kSchemaLock[] = "SELECT pg_advisory_xact_lock(7462016)";

// Item rows of the line split per statement when older tables get their
// item_name and message columns.
constexpr int kSplitRows = 5000;

constexpr long long kConnectLimitMs = 15000;
// A statement the server has not answered in this time counts as a lost link.
constexpr long long kStatementLimitMs = 60000;

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// libpq's messages run over lines; the station shows one. The server's
// source location (verbose messages) is nobody's business at the station.
std::string OneLine(const char* text) {
  std::string s = text ? text : "";
  const size_t location = s.find("\nLOCATION:");
  if (location != std::string::npos) s.erase(location);
  std::string out;
  for (char c : s) {
    const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// What the server says no to for good: authentication and authorization
// (28...), a database that does not exist, missing rights. Anything else
// (starting up, shutting down, too many clients, a lost link) may pass.
// The end of both refusals of the SCRAM-only libpq (cmake/patches).
constexpr char kScramOnlyRefusal[] = ", which this build requires";

bool Refusal(const std::string& sqlstate) {
  return sqlstate.compare(0, 2, "28") == 0 || sqlstate == "3D000" || sqlstate == "42501";
}

// The SQLSTATE in a verbose message of the server ("FATAL:  28P01: ...").
std::string StateIn(const std::string& message) {
  for (const char* severity : {"FATAL:  ", "ERROR:  "}) {
    const size_t at = message.find(severity);
    if (at == std::string::npos) continue;
    const size_t code = at + std::strlen(severity);
    if (message.size() >= code + 7 && message[code + 5] == ':') return message.substr(code, 5);
  }
  return std::string();
}

}  // namespace

struct LineLink::Result {
  PGresult* r = nullptr;
  ~Result() { PQclear(r); }
};

bool LineLink::Wait(bool forWrite) {
  while (!stopping_.load()) {
    const long long left = deadline_ - NowMs();
    if (left <= 0) return false;
    if (LineSocketReady(PQsocket(pg_), forWrite, left < 100 ? static_cast<int>(left) : 100))
      return true;
  }
  return false;
}

bool LineLink::Open(const std::string& conninfo) {
  Close();
  why_.clear();
  refused_ = false;
  // Ours first, then the line's own settings (dbname is expanded in
  // place, so what it names wins), then the encoding, which must be ours.
  const char* keys[] = {"connect_timeout", "application_name",    "keepalives",
                        "keepalives_idle", "keepalives_interval", "keepalives_count",
                        "dbname",          "client_encoding",     nullptr};
  const char* values[] = {"10", "zv-station forwarder", "1",    "10",   "5",
                          "3",  conninfo.c_str(),       "UTF8", nullptr};
  pg_ = PQconnectStartParams(keys, values, 1);
  if (pg_ == nullptr) {
    why_ = "out of memory";
    return false;
  }
  // The server's refusal then carries its SQLSTATE, which tells a wrong
  // password from a server that is starting up.
  PQsetErrorVerbosity(pg_, PQERRORS_VERBOSE);
  deadline_ = NowMs() + kConnectLimitMs;
  PostgresPollingStatusType s = PGRES_POLLING_WRITING;
  while (PQstatus(pg_) != CONNECTION_BAD && s != PGRES_POLLING_OK && s != PGRES_POLLING_FAILED) {
    if (!Wait(s == PGRES_POLLING_WRITING)) break;
    s = PQconnectPoll(pg_);
  }
  if (PQstatus(pg_) != CONNECTION_OK) {
    const std::string message = PQerrorMessage(pg_);
    // A server that would take the password other than inside SCRAM is
    // turned down by the Windows build's libpq itself: no retry mends that.
    refused_ = Refusal(StateIn(message)) || PQconnectionNeedsPassword(pg_) ||
               message.find(kScramOnlyRefusal) != std::string::npos;
    why_ = stopping_.load() ? std::string("stopping") : OneLine(message.c_str());
    if (why_.empty()) why_ = "no answer in " + std::to_string(kConnectLimitMs / 1000) + " s";
    PQfinish(pg_);
    pg_ = nullptr;
    return false;
  }
  PQsetErrorVerbosity(pg_, PQERRORS_DEFAULT);
  PQsetnonblocking(pg_, 1);
  // The server's notices ("relation already exists, skipping") are not
  // the station's business; libpq would print them on its stderr.
  PQsetNoticeProcessor(
      pg_, [](void*, const char*) {}, nullptr);
  // Made only where missing: a role that may only add rows (no CREATE on
  // the schema) must not be asked to make them.
  Result have;
  if (!Exec("SELECT to_regclass('stations') IS NOT NULL AND to_regclass('item_results') IS NOT "
            "NULL AND to_regclass('run_results') IS NOT NULL",
            0, nullptr, &have) ||
      (!(have.r && PQntuples(have.r) == 1 && PQgetvalue(have.r, 0, 0)[0] == 't') &&
       !Exec(kSchema)) ||
      !AddItemColumns()) {
    Close();
    return false;
  }
  return true;
}

// Tables made by a forwarder of an older release get the item rows'
// display name and message, and the rows already there are split, once,
// in one transaction under the line-wide lock: a report never sees the
// columns half filled. Only the tables' owner (the role that made them)
// may do it; any other is told what is missing.
bool LineLink::AddItemColumns() {
  constexpr char kHave[] =
      "SELECT count(*) FROM pg_attribute WHERE attrelid = to_regclass('item_results') AND attname "
      "IN ('item_name', 'message') AND NOT attisdropped";
  Result have;
  if (!Exec(kHave, 0, nullptr, &have)) return false;
  if (have.r && PQntuples(have.r) == 1 && std::strcmp(PQgetvalue(have.r, 0, 0), "2") == 0)
    return true;
  if (!Exec("BEGIN") || !Exec(kSchemaLock) ||
      !Exec("ALTER TABLE item_results ADD COLUMN IF NOT EXISTS item_name text, "
            "ADD COLUMN IF NOT EXISTS message text") ||
      !Exec("CREATE TEMP TABLE zv_item_parts (line_id bigint PRIMARY KEY, item_name text, "
            "message text) ON COMMIT DROP")) {
    if (refused_)
      why_ = "the line's item_results table lacks the item_name and message columns and this "
             "role may not add them (a station connecting as the tables' owner adds them): " + why_;
    Rollback();
    return false;
  }
  std::string after = "0", copy;
  for (;;) {
    const char* p[] = {after.c_str()};
    Result rows;
    if (!Exec("SELECT line_id, info FROM item_results WHERE line_id > $1 AND info IS NOT NULL "
              "AND item_name IS NULL ORDER BY line_id LIMIT " + std::to_string(kSplitRows),
              1, p, &rows))
      break;
    const int n = rows.r ? PQntuples(rows.r) : 0;
    if (n == 0) return Exec("COMMIT");
    copy.clear();
    for (int i = 0; i < n; ++i) {
      const ItemInfo split = SplitItemInfo(PQgetvalue(rows.r, i, 1),
                                           static_cast<std::size_t>(PQgetlength(rows.r, i, 1)));
      copy += PQgetvalue(rows.r, i, 0);
      copy += '\t';
      AppendCopyField(split.name.data(), split.name.size(), copy);
      copy += '\t';
      AppendCopyField(split.message.data(), split.message.size(), copy);
      copy += '\n';
    }
    after = PQgetvalue(rows.r, n - 1, 0);
    if (!CopyStart("COPY zv_item_parts FROM STDIN") || !CopyData(copy) || !CopyEnd() ||
        !Exec("UPDATE item_results i SET item_name = p.item_name, message = p.message FROM "
              "zv_item_parts p WHERE i.line_id = p.line_id") ||
        !Exec("TRUNCATE zv_item_parts"))
      break;
  }
  Rollback();
  return false;
}

void LineLink::Close() {
  PQfinish(pg_);
  pg_ = nullptr;
}

bool LineLink::LinkFailed() {
  why_ = OneLine(pg_ ? PQerrorMessage(pg_) : "");
  if (why_.empty()) why_ = stopping_.load() ? "stopping" : "no answer";
  refused_ = false;
  return false;
}

void LineLink::StatementFailed(PGresult* r) {
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  refused_ = state != nullptr && Refusal(state);
  why_ = OneLine(PQresultErrorMessage(r));
}

bool LineLink::Flush() {
  int flushed;
  while ((flushed = PQflush(pg_)) == 1)
    if (!Wait(true)) return LinkFailed();
  return flushed == 0 || LinkFailed();
}

bool LineLink::Send(const std::string& sql, int nParams, const char* const* params) {
  if (!pg_) return LinkFailed();
  deadline_ = NowMs() + kStatementLimitMs;
  const int sent = nParams == 0 ? PQsendQuery(pg_, sql.c_str())
                                : PQsendQueryParams(pg_, sql.c_str(), nParams, nullptr, params,
                                                    nullptr, nullptr, 0);
  return sent ? Flush() : LinkFailed();
}

bool LineLink::WaitAnswer() {
  while (PQisBusy(pg_))
    if (!Wait(false) || !PQconsumeInput(pg_)) return LinkFailed();
  return true;
}

// One statement (or several without parameters), waiting for every answer;
// `out` receives the last.
bool LineLink::Exec(const std::string& sql, int nParams, const char* const* params, Result* out) {
  if (!Send(sql, nParams, params)) return false;
  bool failed = false;
  for (;;) {
    if (!WaitAnswer()) return false;
    PGresult* r = PQgetResult(pg_);
    if (r == nullptr) break;
    const ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
      if (!failed) StatementFailed(r);
      failed = true;
    }
    if (out && !failed) {
      PQclear(out->r);
      out->r = r;
    } else {
      PQclear(r);
    }
  }
  return !failed;
}

bool LineLink::Register(const std::string& uid, const std::string& station) {
  const char* p[] = {uid.c_str(), station.empty() ? nullptr : station.c_str()};
  return Exec(
      "INSERT INTO stations (station_uid, station) VALUES ($1, $2) ON CONFLICT (station_uid) "
      "DO UPDATE SET station = COALESCE(EXCLUDED.station, stations.station), last_contact = now()",
      2, p);
}

bool LineLink::Marks(const std::string& uid, long long (&marks)[kLineTableCount]) {
  const char* p[] = {uid.c_str()};
  Result r;
  if (!Exec("SELECT (SELECT COALESCE(MAX(local_id), 0) FROM item_results WHERE station_uid = $1), "
            "(SELECT COALESCE(MAX(local_id), 0) FROM run_results WHERE station_uid = $1)",
            1, p, &r))
    return false;
  if (!r.r || PQntuples(r.r) != 1 || PQnfields(r.r) != kLineTableCount) {
    why_ = "the server's marks came back malformed";
    refused_ = false;
    return false;
  }
  for (int i = 0; i < kLineTableCount; ++i) marks[i] = std::atoll(PQgetvalue(r.r, 0, i));
  return true;
}

bool LineLink::Begin(const std::string& uid, long long (&marks)[kLineTableCount]) {
  const char* p[] = {uid.c_str()};
  if (!Exec("BEGIN") || !Exec("SELECT pg_advisory_xact_lock(hashtext($1))", 1, p) ||
      !Marks(uid, marks)) {
    Rollback();
    return false;
  }
  return true;
}

bool LineLink::CopyStart(int table) {
  return CopyStart(std::string("COPY ") + kLineTables[table].name + " (station_uid, local_id, " +
                   kLineTables[table].pgColumns + ") FROM STDIN");
}

bool LineLink::CopyStart(const std::string& sql) {
  if (!Send(sql, 0, nullptr) || !WaitAnswer()) return false;
  PGresult* r = PQgetResult(pg_);
  const bool ready = r != nullptr && PQresultStatus(r) == PGRES_COPY_IN;
  if (!ready) {
    if (r) StatementFailed(r);
    else LinkFailed();
    PQclear(r);
    while ((r = PQgetResult(pg_)) != nullptr) PQclear(r);
    return false;
  }
  PQclear(r);
  return true;
}

bool LineLink::CopyData(const std::string& lines) {
  deadline_ = NowMs() + kStatementLimitMs;
  for (;;) {
    const int r = PQputCopyData(pg_, lines.data(), static_cast<int>(lines.size()));
    if (r == 1) break;
    if (r < 0 || !Wait(true) || PQflush(pg_) < 0) return LinkFailed();
  }
  // Sent as it comes, so the server works while the next rows are read.
  const int flushed = PQflush(pg_);
  return flushed >= 0 || LinkFailed();
}

bool LineLink::CopyEnd() {
  deadline_ = NowMs() + kStatementLimitMs;
  int r;
  while ((r = PQputCopyEnd(pg_, nullptr)) == 0)
    if (!Wait(true)) return LinkFailed();
  if (r < 0 || !Flush()) return LinkFailed();
  bool failed = false;
  for (;;) {
    if (!WaitAnswer()) return false;
    PGresult* res = PQgetResult(pg_);
    if (res == nullptr) break;
    if (PQresultStatus(res) != PGRES_COMMAND_OK && !failed) {
      StatementFailed(res);
      failed = true;
    }
    PQclear(res);
  }
  return !failed;
}

bool LineLink::Commit() { return Exec("COMMIT"); }

void LineLink::Rollback() {
  if (!pg_ || PQstatus(pg_) != CONNECTION_OK) return;
  const std::string why = why_;
  const bool refused = refused_;
  Exec("ROLLBACK");
  why_ = why;
  refused_ = refused;
}

}  // namespace plenkor
