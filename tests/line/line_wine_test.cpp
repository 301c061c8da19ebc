// The Windows build on the line: zv-station.exe and line_writer.exe with
// Plenkor.dll and its libpq.dll under Wine, forwarding over TCP to a private
// PostgreSQL on 127.0.0.1 (Wine has no Unix socket for libpq). That libpq
// has no TLS and answers SCRAM only; without libpq.dll, Plenkor.dll keeps
// the results in the station's file.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "line/line_checks.h"
#include "line/pg_server.h"
#include "station/child_process.h"
#include "station/station_e2e.h"

namespace fs = std::filesystem;

namespace {

constexpr char kPassword[] = "zv-line-test-only";

class LineUnderWine : public zvtest::StationFolderTest {
 protected:
  LineUnderWine() : StationFolderTest("zv-line-wine") {}

  // line_writer.exe under Wine in the line tests' own prefix.
  zvtest::Finished Writer(const std::string& exe, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/bin/bash", ZV_WINE_RUN, exe};
    argv.insert(argv.end(), args.begin(), args.end());
    setenv("ZV_WINEPREFIX", ZV_LINE_WINEPREFIX, 1);
    // A bound, not a timing: the first run makes the prefix, which on a
    // loaded two-core machine takes over a minute.
    zvtest::Finished f = zvtest::Run(argv, 240000);
    unsetenv("ZV_WINEPREFIX");
    f.out = zvtest::WithoutCr(f.out);
    return f;
  }

  zvtest::PgServer pg;
};

TEST_F(LineUnderWine, TheWindowsStationForwardsEveryRowOnceAcrossAServerRestart) {
  ASSERT_TRUE(pg.InitTcp(kPassword)) << pg.error();
  Write("pass.profile", "serial-record = \"ZV00000001 W\"\n");
  Write("plan.xml", zvtest::ShortPlan("    <Handsets count=\"8\"/>\n"));
  zvtest::Child sim(zvtest::SimOn((dir / "fixture").string(), {(dir / "pass.profile").string()}));
  ASSERT_TRUE(sim.WaitForOutput(zvtest::kSimReady, 10000)) << sim.out();
  const std::string com = "5=" + fs::read_symlink(dir / "fixture").string();
  setenv("ZV_WINE_COM", com.c_str(), 1);
  zvtest::Child station({"/bin/bash", ZV_WINE_RUN, ZV_WIN_STATION_EXE, "run",
                         (dir / "plan.xml").string(), "-w", (dir / "work").string(), "--line-db",
                         pg.tcpConninfo(), "--station", "WIN-1", "--progress", "never"});
  unsetenv("ZV_WINE_COM");
  // The first handsets go while the server is up, the middle ones while it
  // is away, the last ones after it is back.
  ASSERT_TRUE(station.WaitForOutput("run 2, handset", 30000)) << station.out();
  ASSERT_TRUE(pg.Stop("fast"));
  ASSERT_TRUE(station.WaitForOutput("run 4, handset", 30000)) << station.out();
  ASSERT_TRUE(pg.Start()) << pg.error();
  zvtest::Finished run = station.Wait(60000);
  sim.Signal(SIGTERM);
  sim.Wait(10000);
  const std::string out = zvtest::WithoutCr(run.out);
  EXPECT_EQ(run.status, 0) << out << run.err;
  EXPECT_NE(out.find("rows wait to be forwarded"), std::string::npos) << out;
  EXPECT_NE(out.find(": 0 rows wait to be forwarded (connected)"), std::string::npos) << out;
  // Four rows for each of the eight handsets: its items' and its run's.
  EXPECT_EQ(zvtest::ExpectForwardedExactlyOnce(pg, dir / "work" / "results.db"), 32u);
  EXPECT_EQ(pg.Query("SELECT station, count(*) FROM run_results GROUP BY station"),
            (zvtest::Rows{{"WIN-1", "8"}}));
}

// Without TLS a password may cross the network only inside SCRAM: a server
// that asks for it in the clear, or lets anyone in, gets nothing.
TEST_F(LineUnderWine, OnlyAServerThatAsksForScramGetsTheRows) {
  struct Case {
    const char* method;
    bool forwards;
    const char* state;
  };
  const Case cases[] = {
      {"scram-sha-256", true, "waiting 0 (connected)"},
      {"password", false, "other than SCRAM"},
      {"trust", false, "without SCRAM"},
  };
  // The flush's bound is no timing: the rows go, or the refusal ends it.
  for (const Case& c : cases) {
    zvtest::PgServer server;
    ASSERT_TRUE(server.InitTcp(kPassword, c.method)) << server.error();
    const std::string file = (dir / (std::string(c.method) + ".db")).string();
    zvtest::Finished f = Writer(ZV_WIN_LINE_WRITER, {"--results", file, "--station", "W",
                                                     "--line", server.tcpConninfo(), "--runs",
                                                     "2", "--items", "2", "--flush-ms",
                                                     "60000"});
    EXPECT_NE(f.out.find("stored 6 rows"), std::string::npos) << c.method << f.out << f.err;
    EXPECT_NE(f.out.find(c.state), std::string::npos) << c.method << ": " << f.out;
    EXPECT_EQ(f.status, c.forwards ? 0 : 1) << c.method << ": " << f.out << f.err;
    std::string why;
    zvtest::Rows rows = server.Query("SELECT count(*) FROM item_results", &why);
    if (c.forwards)
      EXPECT_EQ(rows, (zvtest::Rows{{"4"}})) << why;
    else
      EXPECT_NE(why.find("does not exist"), std::string::npos) << c.method << ": " << why;
  }
}

// A station without libpq.dll: Plenkor.dll loads, stores every row, and
// says why it cannot forward them.
TEST_F(LineUnderWine, WithoutLibpqPlenkorStillStoresAndSaysWhy) {
  const fs::path bin = fs::path(ZV_WIN_LINE_WRITER).parent_path();
  const fs::path station = dir / "station";
  fs::create_directories(station);
  fs::copy_file(ZV_WIN_LINE_WRITER, station / "line_writer.exe");
  fs::copy_file(bin / "Plenkor.dll", station / "Plenkor.dll");
  ASSERT_FALSE(fs::exists(station / "libpq.dll"));
  const std::string exe = (station / "line_writer.exe").string();
  const std::string file = (dir / "results.db").string();

  zvtest::Finished local = Writer(exe, {"--results", file, "--station", "W", "--runs", "3"});
  EXPECT_EQ(local.status, 0) << local.out << local.err;
  EXPECT_NE(local.out.find("stored 15 rows (0 uploads failed)"), std::string::npos) << local.out;
  EXPECT_EQ(zvtest::SqliteRows(file, "SELECT count(*) FROM item_results", false),
            (zvtest::Rows{{"12"}}));

  zvtest::Finished line =
      Writer(exe, {"--results", file, "--station", "W", "--line", "host=127.0.0.1 port=1"});
  EXPECT_EQ(line.status, 2);
  EXPECT_NE(line.err.find("libpq.dll is not beside Plenkor.dll"), std::string::npos) << line.err;
}

}  // namespace
