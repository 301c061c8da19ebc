// Store and forward: every row is first durable in the station's SQLite file
// (results_db.cpp); this thread copies the stored rows to the line's
// PostgreSQL database, in order, in batches, each exactly once.
//
// The uploads never wait for it: they only wake it. It reads the file on a
// connection of its own and talks to the server with libpq's non-blocking
// calls, so that a server that is away, or a network that swallows packets,
// costs the station nothing but a growing count of rows waiting.
//
// Exactly once: every row is keyed in PostgreSQL by the file's station
// identity and its local row id (UNIQUE). Each batch is one transaction that
// first takes the station's advisory lock and asks how far the server has
// got, so a resend after a lost COMMIT acknowledgement, or a second process
// forwarding the same file, skips what is there and keeps the order.
#include "line_forwarder.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "line_platform.h"
#include "plenkor.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kBatchRows = 500;
// Another process may write the same file: look at it now and then even
// when nobody here wakes us.
constexpr auto kIdlePoll = 1000ms;
constexpr auto kFirstRetry = 250ms;
constexpr auto kLastRetry = 30s;
// A statement the server has not answered in this time counts as a lost link.
constexpr auto kStatementLimit = 60s;
// How long a status call waits for the count to include the latest row.
constexpr auto kFreshCount = 100ms;

// Created on first contact; several stations may make first contact at
// once, so the creation runs under a line-wide advisory lock.
constexpr char kPgSchema[] =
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

// One stored table as the forwarder copies it. The first selected column is
// the local id; the others map one to one onto `pgColumns` after
// station_uid and local_id. Rows of older files have no local_time: their
// recorded_at without its offset is the same wall-clock time.
struct Table {
  const char* name;
  const char* select;
  const char* pgColumns;
  int columns;  // selected after the id
};

const Table kTables[] = {
    {"item_results",
     "SELECT id, station, window_no, run_no, recorded_at, "
     "COALESCE(local_time, replace(substr(recorded_at, 1, 23), 'T', ' ')), command, passed, "
     "elapsed_ms, info, text1, text2, text3, flag FROM item_results WHERE id > ?1 ORDER BY id "
     "LIMIT ?2",
     "station, window_no, run_no, recorded_at, local_time, command, passed, elapsed_ms, info, "
     "text1, text2, text3, flag",
     13},
    {"run_results",
     "SELECT id, station, window_no, run_no, recorded_at, "
     "COALESCE(local_time, replace(substr(recorded_at, 1, 23), 'T', ' ')), station_tag, serial, "
     "failed, duration_sec, summary, flag FROM run_results WHERE id > ?1 ORDER BY id LIMIT ?2",
     "station, window_no, run_no, recorded_at, local_time, station_tag, serial, failed, "
     "duration_sec, summary, flag",
     11},
};
constexpr int kTableCount = 2;

using Field = std::optional<std::string>;
struct StoredRow {
  long long id = 0;
  std::vector<Field> fields;
};

// The plug-in's texts are GBK; the line database holds UTF-8. A byte that
// is no GBK becomes U+FFFD rather than stopping the line.
class GbkToUtf8 {
 public:
  GbkToUtf8() : cd_(iconv_open("UTF-8", "GBK")) {}
  ~GbkToUtf8() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  GbkToUtf8(const GbkToUtf8&) = delete;
  GbkToUtf8& operator=(const GbkToUtf8&) = delete;

  std::string operator()(const std::string& in) {
    bool ascii = std::all_of(in.begin(), in.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii || cd_ == reinterpret_cast<iconv_t>(-1)) return ascii ? in : Replaced(in);
    std::string out;
    std::vector<char> buf(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    while (left > 0) {
      char* dst = buf.data();
      size_t room = buf.size();
      size_t r = iconv(cd_, &src, &left, &dst, &room);
      out.append(buf.data(), static_cast<size_t>(dst - buf.data()));
      if (r == static_cast<size_t>(-1)) {
        if (errno == E2BIG) continue;
        out += "\xEF\xBF\xBD";  // EILSEQ or EINVAL: skip the byte
        ++src;
        --left;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      }
    }
    return out;
  }

 private:
  static std::string Replaced(const std::string& in) {
    std::string out;
    for (char c : in) {
      if (static_cast<unsigned char>(c) < 0x80)
        out += c;
      else
        out += "\xEF\xBF\xBD";
    }
    return out;
  }
  iconv_t cd_;
};

struct PgResult {
  PGresult* r = nullptr;
  PgResult() = default;
  explicit PgResult(PGresult* p) : r(p) {}
  PgResult(PgResult&& o) noexcept : r(o.r) { o.r = nullptr; }
  PgResult& operator=(PgResult&& o) noexcept {
    if (this != &o) {
      PQclear(r);
      r = o.r;
      o.r = nullptr;
    }
    return *this;
  }
  ~PgResult() { PQclear(r); }
  bool ok() const {
    const ExecStatusType s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }
};

// libpq's messages run over lines; the station shows one.
std::string OneLine(const std::string& s) {
  std::string out;
  for (char c : s) {
    const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

class Forwarder;
Forwarder& TheForwarder();

class Forwarder {
 public:
  // fork() copies our lock as the thread held it, and not the thread: the
  // child (one thread) starts with fresh ones and no forwarder of its own.
  void AfterForkInChild() {
    new (&mu_) std::mutex;
    new (&wake_) std::condition_variable;
    new (&counted_cv_) std::condition_variable;
  }

  ~Forwarder() { Stop(); }

  int Configure(const char* conninfo) {
    if (conninfo == nullptr || *conninfo == '\0') return -1;
    std::string missing;
    if (!LineClientReady(&missing)) {
      std::lock_guard<std::mutex> lock(mu_);
      refusal_ = missing;
      return -1;
    }
    // Refuse what libpq would refuse, at once, so a typing error shows in
    // the station's set-up rather than as a link that never comes up.
    char* why = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(conninfo, &why);
    if (parsed == nullptr) {
      PQfreemem(why);
      return -1;
    }
    PQconninfoFree(parsed);
    // Asked before our own lock: the writer calls in with its lock held.
    const std::string path = plenkor::ResultsPath();
    std::lock_guard<std::mutex> lock(mu_);
    conninfo_ = conninfo;
    ++configGeneration_;
    if (path_.empty()) path_ = path;
    if (!running_) {
      stop_ = false;
      static const bool forkSafe =
          pthread_atfork(nullptr, nullptr, [] { TheForwarder().AfterForkInChild(); }) == 0;
      (void)forkSafe;
      // A plain thread with nothing of its own on the heap: what it holds
      // lives in this object, so a forked child's leak check finds it.
      if (pthread_create(&thread_, nullptr, &Forwarder::Main, this) != 0) return -1;
      running_ = true;
      owner_ = getpid();
    }
    wake_.notify_all();
    return 0;
  }

  void PathChanged(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    path_ = path;
    // Counts as news: a flush waits until the new file has been looked at.
    stored_.fetch_add(1);
    wake_.notify_all();
  }

  // Under our lock, so the wake-up cannot fall between the thread's check
  // and its wait; the thread never holds it across I/O.
  void Stored() {
    std::lock_guard<std::mutex> lock(mu_);
    stored_.fetch_add(1);
    wake_.notify_all();
  }

  long long Status(char* state, int size) {
    const long long wanted = stored_.load();
    std::unique_lock<std::mutex> lock(mu_);
    if (conninfo_.empty()) {
      Copy(refusal_.empty() ? "no line database" : refusal_, state, size);
      return -1;
    }
    // A row stored a moment ago is counted within milliseconds, whether it
    // is being sent or waits for the server: give it that long.
    counted_cv_.wait_for(lock, kFreshCount, [&] { return stop_ || counted_ >= wanted; });
    Copy(state_, state, size);
    return waiting_;
  }

  long long Flush(int timeoutMs) {
    const long long wanted = stored_.load();
    std::unique_lock<std::mutex> lock(mu_);
    if (conninfo_.empty()) return -1;
    wake_.notify_all();
    counted_cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                         [&] { return counted_ >= wanted && waiting_ == 0; });
    return waiting_;
  }

 private:
  static void Copy(const std::string& text, char* out, int size) {
    if (out == nullptr || size <= 0) return;
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }

  void Stop() {
    // A child made by fork() has our memory but not our thread: nothing to
    // join there, and the parent's thread object is not the child's to end.
    if (running_ && getpid() != owner_) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
      wake_.notify_all();
    }
    if (!running_) return;
    pthread_join(thread_, nullptr);
    running_ = false;
  }

  bool Stopping() {
    std::lock_guard<std::mutex> lock(mu_);
    return stop_;
  }

  void SetState(const std::string& state) {
    std::lock_guard<std::mutex> lock(mu_);
    state_ = OneLine(state);
  }

  // Sleeps until stopped, `d` has passed or, with `wakeOnRow`, a row came
  // after the count `seen`; true unless stopping.
  bool Pause(Clock::duration d, bool wakeOnRow, long long seen) {
    std::unique_lock<std::mutex> lock(mu_);
    wake_.wait_for(lock, d, [&] { return stop_ || (wakeOnRow && stored_.load() != seen); });
    return !stop_;
  }

  // Waits out a retry pause. Rows stored meanwhile are counted as they come,
  // so the station's count of rows waiting stays true while the server is
  // away; a new connection string ends the pause.
  bool Backoff(Clock::duration d, long long seen) {
    const Clock::time_point until = Clock::now() + d;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        const long long config = configGeneration_;
        // Another process may store rows in the same file: recount now and
        // then even when nobody here wakes us.
        const Clock::time_point slice = std::min(until, Clock::now() + kIdlePoll);
        wake_.wait_until(lock, slice, [&] {
          return stop_ || stored_.load() != seen || configGeneration_ != config;
        });
        if (stop_) return false;
        if (configGeneration_ != config || Clock::now() >= until) return true;
      }
      // Read before counting: a row stored after it wakes us again.
      seen = stored_.load();
      if (db_) Publish(CountWaiting(), seen);
    }
  }

  // --- the station's file ---------------------------------------------

  void CloseFile() {
    sqlite3_close(db_);
    db_ = nullptr;
    uid_.clear();
  }

  // Opens the file uploads go to (again when it was replaced); false while
  // it does not exist or has no identity yet.
  bool OpenFile(const std::string& path) {
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (db_ && (path != dbPath_ || !exists || st.st_ino != ino_ || st.st_dev != dev_)) CloseFile();
    if (!exists) return false;
    if (!db_) {
      // Read-write without create: a WAL reader must be able to map the
      // shared-memory file; nothing here ever writes, and the host library
      // alone creates the file.
      if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                          nullptr) != SQLITE_OK) {
        CloseFile();
        return false;
      }
      sqlite3_busy_timeout(db_, 2000);
      dbPath_ = path;
      ino_ = st.st_ino;
      dev_ = st.st_dev;
    }
    if (uid_.empty()) {
      sqlite3_stmt* q = nullptr;
      if (sqlite3_prepare_v2(db_, "SELECT uid FROM station_identity LIMIT 1", -1, &q, nullptr) ==
              SQLITE_OK &&
          sqlite3_step(q) == SQLITE_ROW && sqlite3_column_text(q, 0) != nullptr) {
        uid_ = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
      }
      sqlite3_finalize(q);
      if (uid_.empty()) return false;
      LoadMarkHint();
    }
    return true;
  }

  bool ReadRows(const Table& t, long long after, int limit, std::vector<StoredRow>& rows) {
    rows.clear();
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db_, t.select, -1, &q, nullptr) != SQLITE_OK) {
      sqlite3_finalize(q);
      return false;
    }
    sqlite3_bind_int64(q, 1, after);
    sqlite3_bind_int(q, 2, limit);
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
      StoredRow row;
      row.id = sqlite3_column_int64(q, 0);
      for (int c = 1; c <= t.columns; ++c) {
        if (sqlite3_column_type(q, c) == SQLITE_NULL) {
          row.fields.emplace_back();
        } else {
          const unsigned char* text = sqlite3_column_text(q, c);
          row.fields.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                              static_cast<size_t>(sqlite3_column_bytes(q, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(q);
    return rc == SQLITE_DONE;
  }

  // Rows of the file beyond the marks; -1 when the file cannot say.
  long long CountWaiting() {
    long long total = 0;
    for (int i = 0; i < kTableCount; ++i) {
      const std::string sql =
          std::string("SELECT count(*) FROM ") + kTables[i].name + " WHERE id > ?1";
      sqlite3_stmt* q = nullptr;
      bool ok = sqlite3_prepare_v2(db_, sql.c_str(), -1, &q, nullptr) == SQLITE_OK &&
                sqlite3_bind_int64(q, 1, mark_[i]) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW;
      if (ok) total += sqlite3_column_int64(q, 0);
      sqlite3_finalize(q);
      if (!ok) return -1;
    }
    return total;
  }

  // The marks the server confirmed last, kept beside the file so that a
  // station restarted while the server is away still knows how many rows
  // wait. Only a hint: the server's own answer replaces it at every contact.
  std::string MarkFile() const { return dbPath_ + "-line"; }

  void LoadMarkHint() {
    mark_[0] = mark_[1] = 0;
    std::ifstream in(MarkFile());
    std::string uid;
    long long a = 0, b = 0;
    if (in >> uid >> a >> b && uid == uid_ && a >= 0 && b >= 0) {
      mark_[0] = a;
      mark_[1] = b;
    }
  }

  void SaveMarkHint() {
    const std::string file = MarkFile(), tmp = file + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << uid_ << ' ' << mark_[0] << ' ' << mark_[1] << '\n';
      if (!out) return;
    }
    std::rename(tmp.c_str(), file.c_str());
  }

  // --- the line database ----------------------------------------------

  void Disconnect() {
    PQfinish(pg_);
    pg_ = nullptr;
    contact_ = false;
  }

  // Waits for the socket without ever blocking a stop for long.
  bool WaitSocket(bool forWrite, Clock::time_point deadline) {
    pollfd p{PQsocket(pg_), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    while (!Stopping()) {
      if (Clock::now() >= deadline) return false;
      int r = poll(&p, 1, 100);
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
    return false;
  }

  bool Connect(const std::string& conninfo) {
    // Ours first, then the line's own settings (dbname is expanded in
    // place, so what it names wins), then the encoding, which must be ours.
    const char* keys[] = {"connect_timeout", "application_name",    "keepalives",
                          "keepalives_idle", "keepalives_interval", "keepalives_count",
                          "dbname",          "client_encoding",     nullptr};
    const char* values[] = {"10", "zv-station forwarder", "1",    "10",   "5",
                            "3",  conninfo.c_str(),       "UTF8", nullptr};
    pg_ = PQconnectStartParams(keys, values, 1);
    if (pg_ == nullptr) return false;
    const Clock::time_point deadline = Clock::now() + 15s;
    PostgresPollingStatusType s = PGRES_POLLING_WRITING;
    while (PQstatus(pg_) != CONNECTION_BAD) {
      if (s == PGRES_POLLING_OK) break;
      if (s == PGRES_POLLING_FAILED) break;
      if (!WaitSocket(s == PGRES_POLLING_WRITING, deadline)) break;
      s = PQconnectPoll(pg_);
    }
    if (PQstatus(pg_) != CONNECTION_OK) {
      SetState(std::string("line database unreachable: ") +
               (Stopping() ? "stopping" : PQerrorMessage(pg_)));
      Disconnect();
      return false;
    }
    PQsetnonblocking(pg_, 1);
    // The server's notices ("relation already exists, skipping") are not
    // the station's business; libpq would print them on its stderr.
    PQsetNoticeProcessor(
        pg_, [](void*, const char*) {}, nullptr);
    return true;
  }

  // One statement, waiting for its answer without blocking a stop. An
  // empty PgResult (not ok) on any failure of the link or the statement.
  PgResult Exec(const std::string& sql, const std::vector<const char*>& params = {}) {
    int sent = params.empty() ? PQsendQuery(pg_, sql.c_str())
                              : PQsendQueryParams(pg_, sql.c_str(), static_cast<int>(params.size()),
                                                  nullptr, params.data(), nullptr, nullptr, 0);
    if (!sent) return PgResult();
    const Clock::time_point deadline = Clock::now() + kStatementLimit;
    int flushed;
    while ((flushed = PQflush(pg_)) == 1)
      if (!WaitSocket(true, deadline)) return PgResult();
    if (flushed < 0) return PgResult();
    PgResult last;
    bool failed = false;
    for (;;) {
      while (PQisBusy(pg_)) {
        if (!WaitSocket(false, deadline) || !PQconsumeInput(pg_)) return PgResult();
      }
      PGresult* r = PQgetResult(pg_);
      if (r == nullptr) break;
      PgResult one(r);
      if (!one.ok()) {
        failed = true;
        lastError_ = PQresultErrorMessage(r);
      }
      if (!failed) last = std::move(one);
    }
    return failed ? PgResult() : std::move(last);
  }

  std::string LinkError() {
    std::string e = pg_ ? PQerrorMessage(pg_) : "";
    if (e.empty()) e = lastError_;
    return OneLine(e.empty() ? "no answer" : e);
  }

  bool FirstContact() {
    if (!Exec(kPgSchema).ok()) return false;
    const std::string station = ReadStationName();
    std::vector<const char*> p = {uid_.c_str(), station.empty() ? nullptr : station.c_str()};
    if (!Exec("INSERT INTO stations (station_uid, station) VALUES ($1, $2) ON CONFLICT "
              "(station_uid) "
              "DO UPDATE SET station = COALESCE(EXCLUDED.station, stations.station), last_contact "
              "= now()",
              p)
             .ok())
      return false;
    contact_ = true;
    return true;
  }

  std::string ReadStationName() {
    std::string name;
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(
            db_,
            "SELECT station FROM (SELECT station, id FROM item_results WHERE station IS NOT NULL "
            "ORDER BY id DESC LIMIT 1) UNION ALL SELECT station FROM (SELECT station FROM "
            "run_results "
            "WHERE station IS NOT NULL ORDER BY id DESC LIMIT 1) LIMIT 1",
            -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW && sqlite3_column_text(q, 0) != nullptr) {
      name = gbk_(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
    }
    sqlite3_finalize(q);
    return name;
  }

  // How far the server has this station's rows, inside the batch's
  // transaction (after the station's lock).
  bool ServerMark(const Table& t, long long& mark) {
    std::vector<const char*> p = {uid_.c_str()};
    PgResult r = Exec(
        std::string("SELECT COALESCE(MAX(local_id), 0) FROM ") + t.name + " WHERE station_uid = $1",
        p);
    if (!r.ok() || PQntuples(r.r) != 1) return false;
    mark = std::atoll(PQgetvalue(r.r, 0, 0));
    return true;
  }

  bool InsertRows(const Table& t, const std::vector<StoredRow>& rows, long long after) {
    std::vector<std::string> texts;
    std::vector<int> isNull;
    std::string sql = std::string("INSERT INTO ") + t.name + " (station_uid, local_id, " +
                      t.pgColumns + ") VALUES ";
    std::vector<std::string> ids;
    int n = 0, param = 0;
    for (const StoredRow& row : rows) {
      if (row.id <= after) continue;
      sql += n++ ? ",(" : "(";
      for (int c = 0; c < t.columns + 2; ++c) sql += (c ? ",$" : "$") + std::to_string(++param);
      sql += ")";
    }
    if (n == 0) return true;
    sql += " ON CONFLICT (station_uid, local_id) DO NOTHING";
    texts.reserve(static_cast<size_t>(param));
    std::vector<const char*> values;
    values.reserve(static_cast<size_t>(param));
    for (const StoredRow& row : rows) {
      if (row.id <= after) continue;
      texts.push_back(std::to_string(row.id));
      for (const Field& f : row.fields) texts.push_back(f ? gbk_(*f) : std::string());
    }
    size_t k = 0;
    for (const StoredRow& row : rows) {
      if (row.id <= after) continue;
      values.push_back(uid_.c_str());
      values.push_back(texts[k++].c_str());
      for (const Field& f : row.fields) {
        values.push_back(f ? texts[k].c_str() : nullptr);
        ++k;
      }
    }
    return Exec(sql, values).ok();
  }

  // One batch of each table in one transaction. False: the link failed.
  bool SendBatch(std::vector<StoredRow> (&batch)[kTableCount]) {
    if (!Exec("BEGIN").ok()) return false;
    std::vector<const char*> p = {uid_.c_str()};
    bool ok = Exec("SELECT pg_advisory_xact_lock(hashtext($1))", p).ok();
    long long server[kTableCount] = {0, 0};
    for (int i = 0; ok && i < kTableCount; ++i) ok = ServerMark(kTables[i], server[i]);
    for (int i = 0; ok && i < kTableCount; ++i) ok = InsertRows(kTables[i], batch[i], server[i]);
    if (!ok || !Exec("COMMIT").ok()) {
      Exec("ROLLBACK");
      return false;
    }
    for (int i = 0; i < kTableCount; ++i) {
      long long top = server[i];
      if (!batch[i].empty()) top = std::max(top, batch[i].back().id);
      mark_[i] = top;
    }
    return true;
  }

  bool RefreshMarks() {
    long long m[kTableCount];
    for (int i = 0; i < kTableCount; ++i)
      if (!ServerMark(kTables[i], m[i])) return false;
    for (int i = 0; i < kTableCount; ++i) mark_[i] = m[i];
    return true;
  }

  void Publish(long long waiting, long long counted) {
    std::lock_guard<std::mutex> lock(mu_);
    if (waiting >= 0) waiting_ = waiting;
    counted_ = counted;
    counted_cv_.notify_all();
  }

  void Run() {
    Clock::duration retry = kFirstRetry;
    long long generation = -1;
    while (!Stopping()) {
      std::string& path = path0_;
      std::string& conninfo = conninfo0_;
      long long config;
      {
        std::lock_guard<std::mutex> lock(mu_);
        path = path_;
        conninfo = conninfo_;
        config = configGeneration_;
      }
      const long long stored = stored_.load();
      if (config != generation) {
        Disconnect();
        generation = config;
      }
      uidBefore_ = uid_;
      const std::string& uidBefore = uidBefore_;
      if (!OpenFile(path)) {
        SetState("waiting for the results file " + path);
        Publish(0, stored);
        Pause(kIdlePoll, true, stored);
        continue;
      }
      if (uid_ != uidBefore) contact_ = false;  // another file: ask the server afresh

      if (!pg_ && !Connect(conninfo)) {
        Publish(CountWaiting(), stored);
        Backoff(retry, stored);
        retry = std::min<Clock::duration>(retry * 2, kLastRetry);
        continue;
      }
      if (!contact_ && (!FirstContact() || !RefreshMarks())) {
        SetState("line database refused the forwarder: " + LinkError());
        Disconnect();
        Publish(CountWaiting(), stored);
        Backoff(retry, stored);
        retry = std::min<Clock::duration>(retry * 2, kLastRetry);
        continue;
      }

      std::vector<StoredRow>(&batch)[kTableCount] = batch_;
      for (auto& b : batch) b.clear();
      bool readOk = true;
      for (int i = 0; i < kTableCount; ++i)
        readOk = ReadRows(kTables[i], mark_[i], kBatchRows, batch[i]) && readOk;
      if (!readOk) {
        // The file is busy or was replaced: try again shortly.
        CloseFile();
        Pause(kFirstRetry, false, stored);
        continue;
      }
      if (batch[0].empty() && batch[1].empty()) {
        SetState("connected");
        Publish(0, stored);
        retry = kFirstRetry;
        Pause(kIdlePoll, true, stored);
        continue;
      }
      if (!SendBatch(batch)) {
        SetState("line database unreachable: " + LinkError());
        Disconnect();
        Publish(CountWaiting(), stored);
        Backoff(retry, stored);
        retry = std::min<Clock::duration>(retry * 2, kLastRetry);
        continue;
      }
      retry = kFirstRetry;
      SaveMarkHint();
      SetState("connected");
      const long long waiting = CountWaiting();
      // Counted as of `stored` only when nothing is left: a full batch may
      // have more behind it.
      Publish(waiting, waiting == 0 ? stored : stored - 1);
    }
    Disconnect();
    CloseFile();
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable counted_cv_;
  static void* Main(void* self) {
    static_cast<Forwarder*>(self)->Run();
    return nullptr;
  }

  pthread_t thread_{};
  bool running_ = false;
  pid_t owner_ = 0;
  bool stop_ = false;
  std::string conninfo_;
  std::string refusal_;  // why the line database could not be set up
  long long configGeneration_ = 0;
  std::string path_;
  std::string state_ = "not connected yet";
  long long waiting_ = 0;
  long long counted_ = -1;
  std::atomic<long long> stored_{0};

  // The thread's own.
  std::string path0_, conninfo0_, uidBefore_;
  std::vector<StoredRow> batch_[kTableCount];
  sqlite3* db_ = nullptr;
  std::string dbPath_;
  ino_t ino_ = 0;
  dev_t dev_ = 0;
  std::string uid_;
  long long mark_[kTableCount] = {0, 0};
  PGconn* pg_ = nullptr;
  bool contact_ = false;
  std::string lastError_;
  GbkToUtf8 gbk_;
};

Forwarder& TheForwarder() {
#ifdef _WIN32
  // Windows ends a process's other threads before its DLLs' static
  // destructors run, so a join there would wait for ever. Every row is
  // durable in the file already: the thread just ends with the process.
  static Forwarder& forwarder = *new Forwarder;
#else
  static Forwarder forwarder;
#endif
  return forwarder;
}

}  // namespace

void plenkor::LineRowStored() noexcept {
  try {
    TheForwarder().Stored();
  } catch (...) {
  }
}

void plenkor::LineResultsPathChanged(const std::string& path) noexcept {
  try {
    TheForwarder().PathChanged(path);
  } catch (...) {
  }
}

extern "C" int PlenkorSetLineDatabase(const char* conninfo) {
  try {
    return TheForwarder().Configure(conninfo);
  } catch (...) {
    return -1;
  }
}

extern "C" long long PlenkorLineStatus(char* state, int size) {
  try {
    return TheForwarder().Status(state, size);
  } catch (...) {
    return -1;
  }
}

extern "C" long long PlenkorLineFlush(int timeoutMs) {
  try {
    return TheForwarder().Flush(timeoutMs);
  } catch (...) {
    return -1;
  }
}
