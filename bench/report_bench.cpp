// zv-report against the same figures in plain SQL, on a generated line
// (tests/line/line_dataset: RUNS runs of up to ITEMS item rows on STATIONS
// stations) in one station's SQLite file and in a private PostgreSQL server:
// the median wall time of each, their ratio, and zv-report's peak memory.
//
//   build/linux/bench/report_bench [--runs 100000] [--items 30] [--stations 8] [--repeat 3]
//
// Needs /usr/bin/time (package time) and a PostgreSQL installation.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "line/pg_server.h"
#include "line/report_reference.h"
#include "report_data.h"

namespace fs = std::filesystem;

namespace {

// The steady clock never goes backwards, so a change to the system time during a run cannot
// distort a figure.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper of the two middle
// values: four times yield v[2], the third smallest. The list must not be empty; main keeps repeat
// at 1 or more, so Measure passes at least one time.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ok stays false until the program has exited with 0 and a peak was read; the other two fields
// count only then.
struct Child {
  bool ok = false;
  double seconds = 0;
  long peakKb = 0;
};

// Runs a program to its end under /usr/bin/time: its wall time and its peak
// resident memory. (A child forked or spawned from here would report this
// process's pages as its own peak.)
Child RunProgram(const std::vector<std::string>& args, const fs::path& scratch) {
  Child c;
  const std::string peakFile = (scratch / "peak.txt").string();
  // %M is the peak resident size in kilobytes. With -o it goes to a file of its own, apart from
  // whatever the program prints to stderr.
  std::vector<std::string> all = {"/usr/bin/time", "-f", "%M", "-o", peakFile};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of all, so all must stay unchanged until the spawn is done.
  for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  // Only stdout is dropped; the program's error messages still reach the terminal.
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid) return c;
  // The wall time includes starting /usr/bin/time itself as well as the program.
  c.seconds = Seconds(t0);
  std::ifstream peak(peakFile);
  peak >> c.peakKb;
  // /usr/bin/time passes on the program's exit status, so this check covers the program too. An
  // absent or unreadable peak file leaves peakKb at 0 and counts as a failure.
  c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && c.peakKb > 0;
  return c;
}

// plain and report are median seconds.
struct Result {
  double plain = 0, report = 0;
  long peakKb = 0;
  bool agree = false;
};

Result Measure(const std::string& source, const fs::path& page, int repeat) {
  Result r;
  std::vector<double> plain, report;
  zvtest::FigureList want;
  for (int i = 0; i <= repeat; ++i) {  // the first of each warms the caches
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    if (!zvtest::ReferenceFigures(source, {}, want, error)) {
      std::fprintf(stderr, "report_bench: plain SQL: %s\n", error.c_str());
      std::exit(3);
    }
    // Round 0 is not recorded: with repeat at 3 the loop runs four times and the median is over
    // three.
    if (i) plain.push_back(Seconds(t0));
    const Child c = RunProgram({ZV_REPORT_EXE, source, "-o", page.string()}, page.parent_path());
    if (!c.ok) {
      std::fprintf(stderr, "report_bench: zv-report %s failed\n", source.c_str());
      std::exit(3);
    }
    if (i) report.push_back(c.seconds);
    // The largest peak of all rounds, the warming one included.
    r.peakKb = std::max(r.peakKb, c.peakKb);
  }
  r.plain = Median(plain);
  r.report = Median(report);
  zvreport::Figures f;
  std::vector<zvreport::Retest> retests;
  std::string error;
  // Outside the timed part, the figures are read again in this process and compared with the plain
  // SQL ones; the written page is not parsed. A failed read also counts as not agreeing.
  r.agree = zvreport::ReadAll(source, {}, f, retests, error) &&
            zvtest::Differences(want, zvtest::ReportFigures(f, retests)).empty();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // The counts stay text because they are handed to the dataset program as arguments and printed.
  std::string runs = "100000", items = "30", stations = "8";
  int repeat = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--runs")
      runs = argv[i + 1];
    else if (a == "--items")
      items = argv[i + 1];
    else if (a == "--stations")
      stations = argv[i + 1];
    else if (a == "--repeat")
      repeat = std::max(1, std::atoi(argv[i + 1]));
    else {
      std::fprintf(stderr, "report_bench [--runs N] [--items K] [--stations S] [--repeat R]\n");
      return 2;
    }
  }
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/zvreportbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 3;
  const fs::path dir = tmpl;
  zvtest::PgServer pg;
  if (!pg.Init()) {
    std::fprintf(stderr, "report_bench: %s\n", pg.error().c_str());
    return 3;
  }
  const std::string file = (dir / "line.db").string();
  const auto t0 = std::chrono::steady_clock::now();
  // One call fills both the SQLite file and the server, so that the two sources can be compared
  // row for row in the table below.
  const Child made = RunProgram({ZV_LINE_DATASET, "--results", file, "--line", pg.conninfo(),
                                 "--runs", runs, "--items", items, "--stations", stations},
                                dir);
  if (!made.ok) {
    std::fprintf(stderr, "report_bench: line_dataset failed\n");
    return 3;
  }
  const auto rows = pg.Query("SELECT (SELECT count(*) FROM item_results), (SELECT count(*) FROM run_results)");
  std::printf("line: %s runs x up to %s items on %s stations: %s item rows, %s run rows (made in %.1f s)\n",
              runs.c_str(), items.c_str(), stations.c_str(), rows.empty() ? "?" : rows[0][0].c_str(),
              rows.empty() ? "?" : rows[0][1].c_str(), Seconds(t0));
  std::printf("%-12s %12s %12s %8s %14s %8s\n", "source", "plain SQL s", "zv-report s", "ratio",
              "peak memory", "figures");
  const struct {
    const char* name;
    std::string source;
  } sources[] = {{"SQLite", file}, {"PostgreSQL", pg.conninfo()}};
  for (const auto& s : sources) {
    const Result r = Measure(s.source, dir / "report.html", repeat);
    // A ratio of 2.00 means zv-report took twice as long as plain SQL; a peak of 51200 kB prints
    // as 50.0 MB.
    std::printf("%-12s %12.3f %12.3f %8.2f %11.1f MB %8s\n", s.name, r.plain, r.report,
                r.report / r.plain, static_cast<double>(r.peakKb) / 1024.0,
                r.agree ? "agree" : "DIFFER");
  }
  std::error_code ec;
  // The error_code form does not throw, so a folder that cannot be removed does not spoil a
  // finished run.
  fs::remove_all(dir, ec);
  return 0;
}
