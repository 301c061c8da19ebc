// The line database's figures: how long an upload (the wait for a stored
// row) takes with no line database, with the forwarder sending to a server
// that is up, and with the server away; and how many rows per second the
// forwarder sends to a private PostgreSQL server (tests/line/pg_server.h).
//
//   build/linux/bench/line_forward_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "line/pg_server.h"
#include "plenkor.h"

namespace fs = std::filesystem;

namespace {

constexpr int kForwardRows = 5000;  // 1000 runs of 4 items and a run row

struct Setup {
  zvtest::PgServer pg;
  fs::path dir;
  fs::path templ;  // kForwardRows stored rows, made once
  bool ok = false;
  Setup() {
    char tmpl[] = "/tmp/zvbench-XXXXXX";
    if (!mkdtemp(tmpl) || !pg.Init()) return;
    dir = tmpl;
    templ = dir / "template.db";
    const std::string make = std::string(ZV_LINE_WRITER) + " --results " + templ.string() +
                             " --station BENCH --runs 1000 --items 4 > /dev/null";
    ok = std::system(make.c_str()) == 0;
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

// A station's backlog of kForwardRows rows, sent from the moment the
// forwarder is pointed at the file until the server has confirmed the last.
void BM_ForwardBacklog(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.ok) {
    state.SkipWithError("no PostgreSQL server");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    // A copy with an identity of its own: new rows to the server.
    const fs::path file = s.dir / ("backlog" + std::to_string(n++) + ".db");
    fs::copy_file(s.templ, file, fs::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "UPDATE station_identity SET uid = lower(hex(randomblob(16)))", nullptr,
                 nullptr, nullptr);
    sqlite3_close(db);
    const auto t0 = std::chrono::steady_clock::now();
    PlenkorSetResultsPath(file.c_str());
    const long long left = PlenkorLineFlush(120000);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (left != 0) {
      state.SkipWithError("the backlog was not forwarded");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kForwardRows);
}

BENCHMARK(BM_StoredRowWait_NoLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoredRowWait_LineUp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoredRowWait_LineDown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForwardBacklog)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
