// One results row after another through the host library, on the disk of
// the results file (--zv_work=DIR; default a fresh folder under the current
// directory; /work is a real disk, /dev/shm is tmpfs).
// "Time" is the wall time of one DB_PutDatatoPhone (or DB_ExtDatatoPhone),
// "CPU" the process's CPU time per call, background work included. A fixed
// count of rows, so that `strace -c -f` over the run gives syncs per row.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "plenkor.h"

namespace fs = std::filesystem;

namespace {

std::string g_work;  // --zv_work

constexpr int kRows = 500;

fs::path FreshResults(const char* name) {
  const fs::path dir = g_work.empty() ? fs::current_path() / "results-db-bench" : fs::path(g_work);
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path file = dir / name;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(file.string() + suffix, ec);
  return file;
}

void BM_PutDatatoPhone(benchmark::State& state) {
  const fs::path file = FreshResults("put.db");
  if (PlenkorSetResultsPath(file.string().c_str()) != 0) {
    state.SkipWithError("PlenkorSetResultsPath refused the file");
    return;
  }
  CDBClass db;
  unsigned int n = 0;
  for (auto _ : state) {
    if (db.DB_PutDatatoPhone("KBD", true, ++n, "item=\xBC\xFC\xC5\xCC|msg=PASS", "", "", nullptr, 0, 1) != 0) {
      state.SkipWithError("a row was not stored");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PutDatatoPhone)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond)->Iterations(kRows);

void BM_ExtDatatoPhone(benchmark::State& state) {
  const fs::path file = FreshResults("ext.db");
  if (PlenkorSetResultsPath(file.string().c_str()) != 0) {
    state.SkipWithError("PlenkorSetResultsPath refused the file");
    return;
  }
  CDBClass db;
  int n = 0;
  for (auto _ : state) {
    const std::string serial = "ZV" + std::to_string(24050000 + ++n);
    if (db.DB_ExtDatatoPhone(6, serial.c_str(), 0, 7, "", 0, 1) != 0) {
      state.SkipWithError("a row was not stored");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExtDatatoPhone)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond)->Iterations(kRows);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--zv_work=", 0) == 0) {
      g_work = a.substr(10);
    } else {
      std::fprintf(stderr, "results_db_bench: unknown argument %s (--zv_work=DIR)\n", argv[i]);
      return 2;
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
