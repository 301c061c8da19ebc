// Whole handsets of the demo plan (after the golden handset's reference run,
// as scripts/demo does), run by zv-station's own code in this process on its
// embedded simulator, with the results file in a work folder
// on the disk under test (--zv_work=DIR; default a fresh folder under the
// current directory). --zv_plan=PLAN runs another plan of the same kind;
// --zv_paced has the simulator send its replies at the plan's baud rate.
//
// Per full handset (retests left out, as in the station's summary):
//   wall_per_floor  the handset's wall time over the floor the station prints,
//                   from its first line to its last (the station's read-back
//                   of the run log, error records and results included)
//   printed_wall_per_floor  the same from the wall time the station prints
//   passed_wall_per_floor   wall_per_floor of the handsets that passed: a
//                   failed item adds nothing to the floor but still takes
//                   its time, so a failed handset sits further above it
//   station_cpu_ms  the process's CPU time while the handset ran, less the
//                   embedded simulator's serving thread: what the station
//                   itself spent (plug-in, host library, console)
//   sim_cpu_ms      the simulator's serving thread, for reference
// "Time" is the wall time of one full handset.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "options.h"
#include "pty_peer.h"
#include "runner.h"

namespace fs = std::filesystem;

namespace {

std::string g_work;  // --zv_work
std::string g_plan;  // --zv_plan, default the demo plan
bool g_paced = false;  // --zv_paced

double ProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Wall() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Snapshot {
  double wall = 0, cpu = 0, sim = 0;
  static Snapshot Now() { return {Wall(), ProcessCpu(), zvsim::PtyPeer::ServingCpuSeconds()}; }
};

struct Handset {
  double wall = 0, stationCpu = 0, simCpu = 0, floor = 0;
  double printedWall = 0;  // the station's own figure, to 10 ms
  bool retest = false;
  bool passed = false;
};

// Watches the station's output line by line: a handset starts with its
// "handset run N" line and ends with its "run N, handset ...: PASS | wall ..."
// line, which carries the floor. The console flushes every line, so the
// snapshots are taken as the station reaches those points.
class LineTap : public std::streambuf {
 public:
  std::vector<Handset> handsets;
  std::string all;

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    Put(static_cast<char>(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) Put(s[i]);
    return n;
  }

 private:
  void Put(char c) {
    all += c;
    if (c != '\n') {
      line_ += c;
      return;
    }
    OnLine(line_);
    line_.clear();
  }
  void OnLine(const std::string& line) {
    if (line.find("[station] handset run ") != std::string::npos) {
      start_ = Snapshot::Now();
      return;
    }
    size_t bar = line.find(" | wall ");
    if (line.find("[station] run ") == std::string::npos || bar == std::string::npos) return;
    Snapshot end = Snapshot::Now();
    Handset h;
    h.wall = end.wall - start_.wall;
    h.simCpu = end.sim - start_.sim;
    h.stationCpu = end.cpu - start_.cpu - h.simCpu;
    h.retest = line.find("(retest)") != std::string::npos;
    h.passed = line.find(": PASS") != std::string::npos;
    size_t f = line.find(", floor ", bar);
    if (f != std::string::npos) h.floor = std::atof(line.c_str() + f + 8);
    h.printedWall = std::atof(line.c_str() + bar + 8);
    handsets.push_back(h);
  }

  std::string line_;
  Snapshot start_;
};

void BM_DemoHandset(benchmark::State& state) {
  const fs::path base = g_work.empty() ? fs::current_path() / "demo-handset-bench" : fs::path(g_work);
  const std::string plan = g_plan.empty() ? std::string(ZV_SOURCE_DIR) + "/examples/demo.xml" : g_plan;
  // The demo's camera items compare with a reference picture that the
  // golden handset makes first, as scripts/demo does; that run is not timed.
  const std::string reference = std::string(ZV_SOURCE_DIR) + "/examples/demo-reference.xml";
  double wall = 0, cpu = 0, sim = 0, floor = 0, printedWall = 0;
  double passWall = 0, passFloor = 0;  // the full runs that passed
  int full = 0;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(base, ec);
    const std::string work = base.string();
    zvstation::Options options;
    std::string error;
    {
      const char* argv[] = {"zv-station", "run",     reference.c_str(), "-w",   work.c_str(),
                            "--progress", "never",   "--color",         "never"};
      zvstation::Options golden;
      std::ostringstream out, err;
      if (!zvstation::ParseOptions(static_cast<int>(std::size(argv)), argv, golden, error) ||
          zvstation::RunStation(golden, out, err) != 0) {
        std::fputs(out.str().c_str(), stderr);
        std::fputs(err.str().c_str(), stderr);
        state.SkipWithError(("the reference run failed " + error).c_str());
        return;
      }
    }
    const char* argv[] = {"zv-station", "run",   plan.c_str(), "-w", work.c_str(), "--progress", "never",
                          "--color",    "never", "--sim-paced"};
    if (!zvstation::ParseOptions(static_cast<int>(std::size(argv)) - (g_paced ? 0 : 1), argv, options, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    LineTap tap;
    std::ostream out(&tap);
    std::ostringstream err;
    const int status = zvstation::RunStation(options, out, err);
    if (status != 0) {
      std::fputs(tap.all.c_str(), stderr);
      std::fputs(err.str().c_str(), stderr);
      state.SkipWithError(("the station exited with " + std::to_string(status)).c_str());
      return;
    }
    double iterationWall = 0;
    int iterationFull = 0;
    for (const Handset& h : tap.handsets) {
      if (h.retest) continue;
      ++full;
      ++iterationFull;
      wall += h.wall;
      iterationWall += h.wall;
      cpu += h.stationCpu;
      sim += h.simCpu;
      floor += h.floor;
      printedWall += h.printedWall;
      if (h.passed) {
        passWall += h.wall;
        passFloor += h.floor;
      }
    }
    state.SetIterationTime(iterationFull ? iterationWall / iterationFull : 0);
  }
  if (full == 0) return;
  state.counters["handsets"] = full;
  state.counters["wall_per_floor"] = floor > 0 ? wall / floor : 0;
  state.counters["passed_wall_per_floor"] = passFloor > 0 ? passWall / passFloor : 0;
  state.counters["printed_wall_per_floor"] = floor > 0 ? printedWall / floor : 0;
  state.counters["station_cpu_ms"] = cpu / full * 1000;
  state.counters["sim_cpu_ms"] = sim / full * 1000;
  state.counters["floor_s"] = floor / full;
}
BENCHMARK(BM_DemoHandset)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--zv_work=", 0) == 0) {
      g_work = a.substr(10);
    } else if (a == "--zv_paced") {
      g_paced = true;
    } else if (a.rfind("--zv_plan=", 0) == 0) {
      g_plan = fs::absolute(a.substr(10)).string();
    } else {
      std::fprintf(stderr, "demo_handset_bench: unknown argument %s (--zv_work=DIR, --zv_plan=PLAN, --zv_paced)\n", argv[i]);
      return 2;
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
