// The line database's figures, against a private PostgreSQL server
// (tests/line/pg_server.h):
//
// - how long an upload (the wait for a stored row) takes with no line
//   database, with the forwarder sending to a server that is up, and with the
//   server away (Google Benchmark);
// - how fast the forwarder drains a station's backlog, beside COPY of the
//   very same rows into the very same tables (every index in place, emptied
//   first), in one run: rows per second of each and their ratio. A backlog is
//   runs of 30 item rows and a run row; 62,000 rows by default.
//
//   build/linux/bench/line_forward_bench                       # both
//   build/linux/bench/line_forward_bench --backlog-rows=3100000 --repetitions=1
//   build/linux/bench/line_forward_bench --benchmark_filter=NONE  # the backlog only
//
// The folders (the file, the server's cluster) go under $TMPDIR, else /tmp.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "line/pg_server.h"
#include "plenkor.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Setup {
  zvtest::PgServer pg;
  fs::path dir;
  bool ok = false;
  Setup() {
    dir = zvtest::MakeTempDir("zvbench");
    if (dir.empty() || !pg.Init()) return;
    ok = true;
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Setup& TheSetup() {
  static Setup s;
  return s;
}

void Upload(benchmark::State& state, const char* file) {
  Setup& s = TheSetup();
  if (!s.ok) {
    state.SkipWithError("no PostgreSQL server");
    return;
  }
  PlenkorSetResultsPath((s.dir / file).c_str());
  CDBClass db;
  for (auto _ : state) {
    if (db.DB_PutDatatoPhone("KBD", true, 120, "item=KBD|msg=PASS", "", "", nullptr, 0, 1) != 0) {
      state.SkipWithError("upload failed");
      return;
    }
  }
}

// Registered in this order: the line database is set between them.
void BM_StoredRowWait_NoLine(benchmark::State& state) { Upload(state, "no-line.db"); }

void BM_StoredRowWait_LineUp(benchmark::State& state) {
  Setup& s = TheSetup();
  if (s.ok && PlenkorSetLineDatabase(s.pg.conninfo().c_str()) != 0)
    state.SkipWithError("line refused");
  Upload(state, "line-up.db");
  PlenkorLineFlush(60000);
}

void BM_StoredRowWait_LineDown(benchmark::State& state) {
  Setup& s = TheSetup();
  if (s.ok) s.pg.Stop("fast");
  Upload(state, "line-down.db");
  if (s.ok) s.pg.Start();
}

BENCHMARK(BM_StoredRowWait_NoLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoredRowWait_LineUp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoredRowWait_LineDown)->Unit(benchmark::kMicrosecond);

// --- the backlog, forwarder beside COPY --------------------------------

constexpr int kItemsPerRun = 30;

bool Sql(sqlite3* db, const std::string& sql) {
  char* why = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &why) == SQLITE_OK) return true;
  std::fprintf(stderr, "line_forward_bench: %s\n", why ? why : "sqlite error");
  sqlite3_free(why);
  return false;
}

// One run written by the host library (line_writer), then copied in SQL
// into `runs` runs: the file's schema, identity and texts are the real ones.
bool MakeBacklog(const fs::path& file, long long runs) {
  const std::string make = std::string(ZV_LINE_WRITER) + " --results " + file.string() +
                           " --station BENCH --runs 1 --items " + std::to_string(kItemsPerRun) +
                           " > /dev/null";
  if (std::system(make.c_str()) != 0) return false;
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
  const std::string n = "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " +
                        std::to_string(runs - 1) + ") ";
  const bool ok =
      Sql(db, "BEGIN") &&
      (runs < 2 ||
       (Sql(db, n + "INSERT INTO item_results (recorded_at, command, passed, elapsed_ms, info, "
                    "text1, text2, text3, flag, window_no, station, run_no, local_time, item_name, "
                    "message) SELECT recorded_at, command, passed, elapsed_ms, info, text1, text2, "
                    "text3, flag, window_no, station, run_no + k, local_time, item_name, message "
                    "FROM n, item_results "
                    "WHERE run_no = 1 ORDER BY k, id") &&
        Sql(db, n + "INSERT INTO run_results (recorded_at, station_tag, serial, failed, "
                    "duration_sec, summary, flag, window_no, station, run_no, local_time) "
                    "SELECT recorded_at, station_tag, serial || '-' || k, failed, duration_sec, "
                    "summary, flag, window_no, station, run_no + k, local_time FROM n, "
                    "run_results WHERE run_no = 1 ORDER BY k"))) &&
      Sql(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

struct Pg {
  PGconn* c;
  explicit Pg(const std::string& conninfo) : c(PQconnectdb(conninfo.c_str())) {}
  ~Pg() { PQfinish(c); }
  bool Exec(const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok) std::fprintf(stderr, "line_forward_bench: %s", PQerrorMessage(c));
    PQclear(r);
    return ok;
  }
  // The rows of a COPY ... TO STDOUT, as COPY's text.
  bool CopyOut(const std::string& sql, std::string& text) {
    PGresult* r = PQexec(c, sql.c_str());
    const bool started = PQresultStatus(r) == PGRES_COPY_OUT;
    PQclear(r);
    if (!started) return Failed();
    char* buf = nullptr;
    int n;
    while ((n = PQgetCopyData(c, &buf, 0)) > 0) {
      text.append(buf, static_cast<size_t>(n));
      PQfreemem(buf);
    }
    while ((r = PQgetResult(c)) != nullptr) PQclear(r);
    return n == -1 || Failed();
  }
  bool CopyIn(const std::string& sql, const std::string& text) {
    PGresult* r = PQexec(c, sql.c_str());
    const bool started = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!started) return Failed();
    const size_t piece = 1 << 20;
    for (size_t at = 0; at < text.size(); at += piece)
      if (PQputCopyData(c, text.data() + at, static_cast<int>(std::min(piece, text.size() - at))) != 1)
        return Failed();
    if (PQputCopyEnd(c, nullptr) != 1) return Failed();
    bool ok = true;
    while ((r = PQgetResult(c)) != nullptr) {
      ok = ok && PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
    }
    return ok || Failed();
  }
  bool Failed() {
    std::fprintf(stderr, "line_forward_bench: %s", PQerrorMessage(c));
    return false;
  }
};

const char* const kColumns[2][2] = {
    {"item_results",
     "station_uid, local_id, station, window_no, run_no, recorded_at, local_time, command, passed, "
     "elapsed_ms, info, text1, text2, text3, flag, item_name, message"},
    {"run_results",
     "station_uid, local_id, station, window_no, run_no, recorded_at, local_time, station_tag, "
     "serial, failed, duration_sec, summary, flag"},
};

double Seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One repetition in a database of its own: the forwarder drains the file
// into empty tables; the tables are emptied and the same rows go in again
// by COPY. False on any failure.
bool CompareOnce(Setup& s, const fs::path& file, int rep, double& fwd, double& copy) {
  const std::string db = "backlog" + std::to_string(rep);
  {
    Pg admin(s.pg.conninfo());
    if (!admin.Exec("CREATE DATABASE " + db)) return false;
  }
  const std::string conninfo =
      "host=" + s.pg.dir() + " port=5432 user=postgres dbname=" + db;
  fs::remove(file.string() + "-line");  // the marks of the previous database
  const Clock::time_point t0 = Clock::now();
  if (PlenkorSetLineDatabase(conninfo.c_str()) != 0) return false;
  const long long left = PlenkorLineFlush(3600 * 1000);
  fwd = Seconds(t0);
  char state[256] = {0};
  PlenkorLineStatus(state, sizeof state);
  if (left != 0 || std::strcmp(state, "connected") != 0) {
    std::fprintf(stderr, "line_forward_bench: %lld rows left (%s)\n", left, state);
    return false;
  }
  Pg pg(conninfo);
  if (PQstatus(pg.c) != CONNECTION_OK) return pg.Failed();
  std::string text[2];
  for (int t = 0; t < 2; ++t)
    if (!pg.CopyOut(std::string("COPY (SELECT ") + kColumns[t][1] + " FROM " + kColumns[t][0] +
                        " ORDER BY line_id) TO STDOUT",
                    text[t]))
      return false;
  if (!pg.Exec("TRUNCATE item_results, run_results") || !pg.Exec("CHECKPOINT")) return false;
  const Clock::time_point t1 = Clock::now();
  for (int t = 0; t < 2; ++t)
    if (!pg.CopyIn(std::string("COPY ") + kColumns[t][0] + " (" + kColumns[t][1] + ") FROM STDIN",
                   text[t]))
      return false;
  copy = Seconds(t1);
  PQfinish(pg.c);
  pg.c = nullptr;
  // The forwarder's session goes with it; the next repetition names another.
  Pg admin(s.pg.conninfo());
  return admin.Exec("DROP DATABASE " + db + " WITH (FORCE)");
}

int CompareBacklog(long long rows, int repetitions) {
  Setup& s = TheSetup();
  if (!s.ok) {
    std::fprintf(stderr, "line_forward_bench: no PostgreSQL server\n");
    return 1;
  }
  const long long runs = std::max<long long>(1, rows / (kItemsPerRun + 1));
  rows = runs * (kItemsPerRun + 1);
  const fs::path file = s.dir / ("backlog-" + std::to_string(rows) + ".db");
  std::printf("backlog of %lld rows (%lld runs of %d item rows and a run row); making it...\n",
              rows, runs, kItemsPerRun);
  std::fflush(stdout);
  if (!MakeBacklog(file, runs) || PlenkorSetResultsPath(file.c_str()) != 0) return 1;
  std::vector<double> ratios;
  std::printf("%-4s %12s %14s %12s %14s %7s\n", "rep", "forwarder s", "forwarder r/s", "COPY s",
              "COPY r/s", "ratio");
  for (int rep = 0; rep < repetitions; ++rep) {
    double fwd = 0, copy = 0;
    if (!CompareOnce(s, file, rep, fwd, copy)) {
      std::fprintf(stderr, "line_forward_bench: repetition %d failed\n", rep + 1);
      return 1;
    }
    const double ratio = copy / fwd;
    ratios.push_back(ratio);
    std::printf("%-4d %12.2f %14.0f %12.2f %14.0f %7.2f\n", rep + 1, fwd,
                static_cast<double>(rows) / fwd, copy, static_cast<double>(rows) / copy, ratio);
    std::fflush(stdout);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("forwarder / COPY rate, median of %d: %.2f (target: at least 0.50)\n", repetitions,
              ratios[ratios.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  long long rows = 62000;
  int repetitions = 3;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--backlog-rows=", 15) == 0)
      rows = std::atoll(argv[i] + 15);
    else if (std::strncmp(argv[i], "--repetitions=", 14) == 0)
      repetitions = std::max(1, std::atoi(argv[i] + 14));
    else
      rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return CompareBacklog(rows, repetitions);
}
