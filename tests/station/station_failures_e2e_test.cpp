// The station when things go wrong, on the real clock: a folder it cannot
// write, a result that cannot be stored, a port that goes away, a session
// start that fails, a stop in the middle of a handset, a kill, two
// stations on one results file, and the line trace of a fixture's bring-up. zv-station in its own process, against
// zv-sim on a pseudo-terminal or its embedded simulator.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "station_e2e.h"
#include "support/results_db.h"

namespace {

namespace fs = std::filesystem;
using zvtest::Child;
using zvtest::ChildOptions;
using zvtest::DbRow;
using zvtest::Finished;
using S = std::optional<std::string>;


class StationFailures : public zvtest::StationFolderTest {
 protected:
  StationFailures() : StationFolderTest("zv-station-failures") {}
  void SetUp() override {
    StationFolderTest::SetUp();
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    Write("pass.profile", "serial-record = \"ZV00000001 E2E\"\n");
    // The keypad takes 1.5 s: a moment to stop the station in.
    Write("slow-keypad.profile", "serial-record = \"ZV00000001 E2E\"\nfixture HW@KBD = pass delay 1500\n");
    Write("plan.xml", Plan(""));
  }
  static std::string Plan(const std::string& stationExtra, const std::string& tarVer = "V1.02.0") {
    return zvtest::ShortPlan(stationExtra, tarVer);
  }
  std::vector<std::string> Station(std::vector<std::string> args) {
    args.insert(args.begin(), ZV_STATION_EXE);
    return args;
  }
  static std::vector<std::string> Column(const std::vector<DbRow>& rows, size_t i = 0) {
    std::vector<std::string> out;
    for (const DbRow& r : rows) out.push_back(r[i].value_or("NULL"));
    return out;
  }
};

// "开机初始化" as the plug-in uploads it (GBK).
const std::string kInitGbk = "\xBF\xAA\xBB\xFA\xB3\xF5\xCA\xBC\xBB\xAF";

// Before the first handset the station makes sure it can write everything
// a run leaves, and refuses to start with one line naming the path and the
// reason; `check` finds the same.
TEST_F(StationFailures, NothingIsTestedThatCannotBeStored) {
  const fs::path work = dir / "work";
  fs::create_directories(work);
  fs::create_directories(dir / "locked");
  fs::create_directories(dir / "ro");
  fs::create_directories(dir / "errdir-file");
  std::ofstream(dir / "errdir-file" / "MmiErrDir") << "a file where the folder belongs";
  std::ofstream(dir / "notes.txt") << std::string(4096, 'n');
  const bool readOnlyMount = geteuid() == 0 && mount("tmpfs", (dir / "ro").c_str(), "tmpfs", MS_RDONLY, nullptr) == 0;

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string error;
    bool bareRoot = false;
    bool run = true;
  } cases[] = {
      {"a read-only file system",
       {"-w", (dir / "ro").string()},
       "cannot write the work folder (run log Tolvaren_Window1.log): " + (dir / "ro").string() +
           ": Read-only file system",
       false,
       readOnlyMount},
      {"a folder the user cannot write",
       {"-w", (dir / "locked").string()},
       "cannot write the work folder (run log Tolvaren_Window1.log): " + (dir / "locked").string() +
           ": Permission denied",
       geteuid() == 0},
      {"results in a missing folder",
       {"-w", work.string(), "--results", (dir / "nowhere" / "results.db").string()},
       "cannot write the results database: " + (dir / "nowhere").string() + ": no such folder"},
      {"results in a file that is no database",
       {"-w", work.string(), "--results", (dir / "notes.txt").string()},
       "cannot write the results database: " + (dir / "notes.txt").string() + ": file is not a database"},
      {"MmiErrDir taken by a file",
       {"-w", (dir / "errdir-file").string()},
       "cannot make the error records' folder: " + (dir / "errdir-file" / "MmiErrDir").string() + ": File exists"},
  };
  // Nobody may write it, its owner included (root too, once without its overrides).
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  for (const Case& c : cases) {
    if (!c.run) continue;
    for (const char* command : {"run", "check"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + command);
      std::vector<std::string> args = Station({command, (dir / "plan.xml").string(), "--sim"});
      args.insert(args.end(), c.args.begin(), c.args.end());
      ChildOptions o;
      o.bareRoot = c.bareRoot;
      Finished f = zvtest::Run(args, 60000, o);
      EXPECT_EQ(f.status, 3) << f.out << f.err;
      EXPECT_EQ(f.err, "zv-station: " + c.error + "\n");
      EXPECT_EQ(f.out.find("handset run"), std::string::npos) << f.out;
    }
  }
  EXPECT_FALSE(fs::exists(work / "results.db"));
  EXPECT_EQ(Read(dir / "notes.txt"), std::string(4096, 'n'));
  if (readOnlyMount) umount((dir / "ro").c_str());
  if (!readOnlyMount) std::cout << "[ note ] read-only mount not possible here; that row was skipped\n";
}

// A row the host library could not store fails the handset's run with the
// reason, keeps what it can (the error record), and stops the station.
TEST_F(StationFailures, AResultThatCannotBeStoredFailsTheRunAndStopsTheStation) {
  const fs::path work = dir / "work";
  ChildOptions o;
  o.input = true;
  Child station(Station({"run", (dir / "plan.xml").string(), "--sim", "-n", "3", "--prompt", "-w", work.string()}), o);
  ASSERT_TRUE(station.WaitForOutput("place handset 1", 10000)) << station.out();
  station.Send("\n");
  ASSERT_TRUE(station.WaitForOutput("place handset 2", 20000)) << station.out();
  // The results file is gone and a folder stands in its place.
  fs::rename(work / "results.db", dir / "results.db.kept");
  fs::create_directory(work / "results.db");
  station.Send("\n");
  Finished f = station.Wait(30000);

  EXPECT_EQ(f.status, 3) << f.out << f.err;
  const std::string db = (work / "results.db").string();
  EXPECT_NE(f.out.find("[station] run 1, handset ZV00000001: PASS |"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("[station] results results.db: 0 item rows, no run row; NOT STORED: 2\n"
                       "[station]   item row not stored: " + db + ": unable to open database file\n"
                       "[station]   run row not stored: " + db + ": unable to open database file\n"),
            std::string::npos)
      << f.out;
  EXPECT_NE(f.out.find("[station] run 2, handset (no serial number): FAIL: NOT STORED: item row not stored: " + db +
                       ": unable to open database file; NOT STORED: run row not stored: "),
            std::string::npos)
      << f.out;
  EXPECT_NE(f.out.find("[station] results were not stored: item row not stored: " + db +
                       ": unable to open database file; the station stops\n"),
            std::string::npos);
  EXPECT_EQ(f.out.find("handset run 3"), std::string::npos) << "the station stops";
  // The handset is retested on every item it has not passed.
  EXPECT_EQ(Read(work / "MmiErrDir" / "ZV00000002"), "HW@KBD\nHW@TCH\n");
  EXPECT_EQ(zvtest::QueryResults((dir / "results.db.kept").string(), "SELECT serial, failed FROM run_results"),
            (std::vector<DbRow>{{S("ZV00000001"), S("0")}}));
}

// Every handset's error record ends where its next run looks for it, or the
// handset fails NOT STORED with the reason and the station stops: a serial
// number that cannot name a file (too long, a device name), a folder where
// a passing handset's old record has to be removed.
TEST_F(StationFailures, AnErrorRecordNotInItsPlaceFailsTheHandsetAndStopsTheStation) {
  const std::string notAName = " was not written: the serial number cannot name a file";
  struct Case {
    std::string serial;
    bool passes;
    std::string said;
  } cases[] = {
      {std::string(250, 'S'), false, "error record MmiErrDir/" + std::string(250, 'S') + notAName},
      {std::string(300, 'S'), false, "error record MmiErrDir/" + std::string(300, 'S') + notAName},
      {"CON", false, "error record MmiErrDir/CON" + notAName},
      {"ZV00000009", true,
       "error record MmiErrDir/ZV00000009 was not removed: something that is no file is in its place"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    const fs::path work = dir / ("work" + std::to_string(++n));
    Write("case.profile", "serial-record = \"" + c.serial + " E2E\"\n" +
                              (c.passes ? "" : "fixture HW@KBD = fail 1 00000002\n"));
    if (c.passes) {
      fs::create_directories(work / "MmiErrDir" / c.serial);
      std::ofstream(work / "MmiErrDir" / c.serial / "kept") << "HW@KBD\n";
    }
    Finished f = zvtest::Run(Station({"run", (dir / "plan.xml").string(), "--sim-profile",
                                      (dir / "case.profile").string(), "-n", "2", "-w", work.string()}));
    EXPECT_EQ(f.status, 3) << f.out << f.err;
    EXPECT_NE(f.out.find("[station] run 1, handset " + c.serial + ": FAIL: "), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("NOT STORED: " + c.said + " | "), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("[station] results were not stored: " + c.said + "; the station stops\n"),
              std::string::npos);
    EXPECT_EQ(f.out.find("handset run 2"), std::string::npos) << "the station stops";
    if (c.serial.size() > 248) {
      EXPECT_NE(f.out.find("Error record not saved: the SN is " + std::to_string(c.serial.size()) +
                           " bytes long, a record name at most 248\n"),
                std::string::npos)
          << "the plug-in says why";
    }
    if (c.passes) {
      EXPECT_NE(f.out.find("Error record not removed: MmiErrDir\\" + c.serial + " is still there"), std::string::npos);
      EXPECT_TRUE(fs::exists(work / "MmiErrDir" / c.serial / "kept"));
    }
  }
}

// A run the station cuts short is filed by the station itself: a record it
// cannot write is NOT STORED like the plug-in's, and the station stops.
TEST_F(StationFailures, ACutRunWhoseRecordCannotBeWrittenStopsTheStation) {
  const std::string serial(250, 'S');
  Write("long.profile", "serial-record = \"" + serial + " E2E\"\nfixture HW@KBD = pass delay 1500\n");
  Child station(Station({"run", (dir / "plan.xml").string(), "--sim-profile", (dir / "long.profile").string(), "-n",
                         "0", "-w", (dir / "work").string()}));
  ASSERT_TRUE(station.WaitForOutput("开机初始化     成功", 20000)) << station.out();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // inside the keypad's 1.5 s
  station.Signal(SIGTERM);
  station.WaitForOutput("[station] stopping after", 2000);
  station.Signal(SIGTERM);
  Finished f = station.Wait(30000);
  EXPECT_EQ(f.status, 3) << f.out << f.err;
  const std::string said = "error record MmiErrDir/" + serial + " was not written: the serial number cannot name a file";
  EXPECT_NE(f.out.find("NOT STORED: " + said + " | "), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("[station] results were not stored: " + said + "; the station stops\n"), std::string::npos);
}

// Exit status 1 when no handset was tested: the operator stopped at once.
TEST_F(StationFailures, NoHandsetTestedIsNoPass) {
  ChildOptions o;
  o.input = true;
  Child station(Station({"run", (dir / "plan.xml").string(), "--sim", "-n", "3", "--prompt", "-w",
                         (dir / "work").string()}),
                o);
  ASSERT_TRUE(station.WaitForOutput("place handset 1", 10000)) << station.out();
  station.Send("q\n");
  Finished f = station.Wait(30000);
  EXPECT_EQ(f.status, 1) << f.out << f.err;
  EXPECT_NE(f.out.find("[station] summary: 0 runs of 0 handsets, no handset was tested."), std::string::npos)
      << f.out;
  EXPECT_EQ(f.out.find("handset run 1"), std::string::npos);
}

// A port that goes away stops the station after the handset under way,
// with the reason; once the device is back, a restart goes on and nothing
// stored before is lost.
TEST_F(StationFailures, ALostPortStopsTheStationAndARestartGoesOn) {
  const std::string link = (dir / "fixture").string();
  Write("plan.xml", Plan("    <Port name=\"COM5\" device=\"fixture\"/>\n"));
  const fs::path work = dir / "work";
  {
    Child sim(zvtest::SimOn(link, {(dir / "pass.profile").string()}));
    ASSERT_TRUE(sim.WaitForOutput(zvtest::kSimReady, 10000)) << sim.out();
    ChildOptions o;
    o.input = true;
    Child station(Station({"run", (dir / "plan.xml").string(), "-n", "0", "--prompt", "-w", work.string()}), o);
    ASSERT_TRUE(station.WaitForOutput("place handset 1", 10000)) << station.out();
    station.Send("\n");
    ASSERT_TRUE(station.WaitForOutput("place handset 2", 20000)) << station.out();
    sim.Signal(SIGTERM);  // the fixture's device goes away
    sim.Wait(10000);
    station.Send("\n");
    Finished f = station.Wait(30000);

    EXPECT_EQ(f.status, 3) << f.out << f.err;
    EXPECT_EQ(Count(f.out, "[station] handset run "), 2) << "no spinning: " << f.out.size() << " bytes";
    EXPECT_LT(f.out.size(), 20000u);
    EXPECT_NE(f.out.find("[station] run 2, handset (no serial number): FAIL: HW@INIT: Switch serial port failed!; "
                         "COM5 failed: " + link + " does not exist"),
              std::string::npos)
        << f.out;
    EXPECT_NE(f.out.find("[station] COM5 failed: " + link + " does not exist (is the adapter plugged in? "),
              std::string::npos);
    EXPECT_NE(f.out.find("; the station stops (start it again once the port works)\n"), std::string::npos);
  }
  // The device is back: the station starts again and tests on.
  Child sim(zvtest::SimOn(link, {(dir / "pass.profile").string()}));
  ASSERT_TRUE(sim.WaitForOutput(zvtest::kSimReady, 10000)) << sim.out();
  Finished again = zvtest::Run(Station({"run", (dir / "plan.xml").string(), "-n", "1", "-w", work.string()}));
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  const std::string db = (work / "results.db").string();
  EXPECT_EQ(Column(zvtest::QueryResults(db, "SELECT command FROM item_results ORDER BY id")),
            (std::vector<std::string>{"INIT", "KBD", "TCH", "INIT", "KBD", "TCH"}));
  auto runs = zvtest::QueryResults(db, "SELECT serial, failed, summary FROM run_results ORDER BY id");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (DbRow{S("ZV00000001"), S("0"), S("")}));
  EXPECT_EQ(runs[1][0], S("")) << "the cut run goes in without a serial number";
  EXPECT_EQ(runs[1][1], S("1"));
  EXPECT_EQ(runs[1][2].value_or("").rfind("HardVersion=|ERRCODE=STOPPED|ERRMSG=COM5 failed at HW@INIT: ", 0), 0u);
  EXPECT_EQ(runs[2], (DbRow{S("ZV00000001"), S("0"), S("")}));
}

// A station killed in the middle of a handset leaves what it had stored,
// holds nothing, and starts again at once.
TEST_F(StationFailures, AStationKilledMidRunStartsAgain) {
  const std::string link = (dir / "fixture").string();
  Write("plan.xml", Plan("    <Port name=\"COM5\" device=\"fixture\"/>\n"));
  const fs::path work = dir / "work";
  Child sim(zvtest::SimOn(link, {(dir / "slow-keypad.profile").string()}));
  ASSERT_TRUE(sim.WaitForOutput(zvtest::kSimReady, 10000)) << sim.out();
  {
    Child station(Station({"run", (dir / "plan.xml").string(), "-n", "1", "-w", work.string()}));
    ASSERT_TRUE(station.WaitForOutput("开机初始化     成功", 20000)) << station.out();
    // Its row is stored just after its line; then comes the keypad's 1.5 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    station.Signal(SIGKILL);
    EXPECT_EQ(station.Wait(10000).status, 128 + SIGKILL);
  }
  Finished again = zvtest::Run(Station({"run", (dir / "plan.xml").string(), "-n", "1", "-w", work.string()}));
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  const std::string db = (work / "results.db").string();
  EXPECT_EQ(Column(zvtest::QueryResults(db, "SELECT command FROM item_results ORDER BY id")),
            (std::vector<std::string>{"INIT", "INIT", "KBD", "TCH"}));
  // The run it left open is closed as interrupted by the next start, under
  // its own number; the new run has the next.
  EXPECT_EQ(zvtest::QueryResults(db, "SELECT serial, failed, summary, run_no FROM run_results ORDER BY id"),
            (std::vector<DbRow>{{std::nullopt, S("1"),
                                 S("HardVersion=|ERRCODE=INTERRUPTED|ERRMSG=the station ended during the run, before "
                                   "its run end; closed at the next start"),
                                 S("1")},
                                {S("ZV00000001"), S("0"), S(""), S("2")}}));
  EXPECT_EQ(Column(zvtest::QueryResults(db, "SELECT run_no FROM item_results ORDER BY id")),
            (std::vector<std::string>{"1", "2", "2", "2"}));
}

// By default a failed session start ends the handset's run: only the run
// end follows (the fixture is left clean) and the run is stored without a
// serial number; <Run afterFailedStart="continue"> runs every item.
TEST_F(StationFailures, AFailedSessionStartEndsTheHandsetsRun) {
  Write("refused.profile", "serial-record = \"ZV00000001 E2E\"\nfixture HW@INIT = fail 1 times 5\n");
  struct Case {
    const char* setting;
    std::vector<std::string> items;
    bool ended;
  } cases[] = {
      {"", {"INIT"}, true},
      {"    <Run afterFailedStart=\"end\"/>\n", {"INIT"}, true},
      {"    <Run afterFailedStart=\"continue\"/>\n", {"INIT", "KBD", "TCH"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const fs::path work = dir / ("work" + std::to_string(c.items.size()) + (c.ended && *c.setting ? "e" : ""));
    Write("plan.xml", Plan(c.setting));
    Finished f = zvtest::Run(Station({"run", (dir / "plan.xml").string(), "--sim-profile",
                                      (dir / "refused.profile").string(), "-n", "1", "-w", work.string()}));
    EXPECT_EQ(f.status, 1) << f.out << f.err;
    EXPECT_EQ(f.out.find("[station] the session start failed (HW@INIT 开机初始化 失败") != std::string::npos, c.ended)
        << f.out;
    if (c.ended) {
      EXPECT_NE(f.out.find("): this handset's run ends here; the run end still goes to the fixture\n"),
                std::string::npos);
    }
    EXPECT_NE(f.out.find("[station] run 1, handset (no serial number): FAIL: HW@INIT 开机初始化 失败"), std::string::npos);
    const std::string db = (work / "results.db").string();
    EXPECT_EQ(Column(zvtest::QueryResults(db, "SELECT command FROM item_results ORDER BY id")), c.items);
    auto runs = zvtest::QueryResults(db, "SELECT serial, failed, summary FROM run_results");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][0], S(""));
    EXPECT_EQ(runs[0][1], S("1"));
    EXPECT_EQ(runs[0][2].value_or("").rfind("HardVersion=|ERRCODE=" + kInitGbk + "|ERRMSG=", 0), 0u);
    EXPECT_TRUE(fs::is_empty(work / "MmiErrDir")) << "no record under another handset's number";
  }
}

// SIGTERM is the first Ctrl-C: the handset under way is finished. A second
// stop cuts the run after the item under way: it is stored as stopped with
// the serial number the run log has, its record holds what was not
// passed, it is left out of the summary, and the exit status says so.
TEST_F(StationFailures, AStopInTheMiddleOfAHandset) {
  struct Case {
    const char* what;
    std::vector<int> signals;
    int status;
  } cases[] = {
      {"SIGTERM", {SIGTERM}, 0},
      {"SIGINT", {SIGINT}, 0},
      {"SIGTERM twice", {SIGTERM, SIGTERM}, 4},
      {"SIGINT, then SIGTERM", {SIGINT, SIGTERM}, 4},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path work = dir / ("work" + std::to_string(++n));
    Child station(Station({"run", (dir / "plan.xml").string(), "--sim-profile", (dir / "slow-keypad.profile").string(),
                           "-n", "0", "-w", work.string()}));
    ASSERT_TRUE(station.WaitForOutput("开机初始化     成功", 20000)) << station.out();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // inside the keypad's 1.5 s
    for (int s : c.signals) {
      station.Signal(s);
      station.WaitForOutput("[station] stopping after", 2000);
    }
    Finished f = station.Wait(30000);
    EXPECT_EQ(f.status, c.status) << f.out << f.err;
    EXPECT_EQ(Count(f.out, "[station] handset run "), 1) << f.out;
    const std::string db = (work / "results.db").string();
    auto runs = zvtest::QueryResults(db, "SELECT serial, failed, summary FROM run_results");
    if (c.status == 0) {
      EXPECT_NE(f.out.find("[station] run 1, handset ZV00000001: PASS |"), std::string::npos) << f.out;
      EXPECT_NE(f.out.find("[station] summary: 1 run of 1 handset, the handset passed."), std::string::npos);
      EXPECT_EQ(runs, (std::vector<DbRow>{{S("ZV00000001"), S("0"), S("")}}));
      continue;
    }
    EXPECT_NE(f.out.find("[station] run 1, handset ZV00000001: STOPPED (stopped by the operator after item 2 of 4; "
                         "stored as failed) |"),
              std::string::npos)
        << f.out;
    EXPECT_NE(f.out.find("[station] summary: 0 runs of 0 handsets, no handset was tested (1 run stopped, not "
                         "counted). All runs: "),
              std::string::npos);
    EXPECT_NE(f.out.find("One handset: wall 0.00 s, CPU 0.000 s, floor 0.00 s"), std::string::npos)
        << "the stopped run is left out of the means";
    EXPECT_EQ(runs, (std::vector<DbRow>{{S("ZV00000001"), S("1"),
                                         S("HardVersion=|ERRCODE=STOPPED|ERRMSG=stopped by the operator after item 2 "
                                           "of 4")}}));
    EXPECT_EQ(Column(zvtest::QueryResults(db, "SELECT command FROM item_results ORDER BY id")),
              (std::vector<std::string>{"INIT", "KBD"}));
    EXPECT_EQ(Read(work / "MmiErrDir" / "ZV00000001"), "HW@TCH\n");
  }
}

// Two stations on one results file: each names its own handsets and counts
// its own rows.
TEST_F(StationFailures, TwoStationsOnOneResultsFileReadOnlyTheirOwnRows) {
  Write("a.profile", "serial-record = \"AA00000001 E2E\"\n");
  Write("b.profile", "serial-record = \"BB00000001 E2E\"\n");
  const std::string db = (dir / "shared.db").string();
  Child a(Station({"run", (dir / "plan.xml").string(), "--sim-profile", (dir / "a.profile").string(), "-n", "3", "-w",
                   (dir / "a").string(), "--results", db}));
  Child b(Station({"run", (dir / "plan.xml").string(), "--sim-profile", (dir / "b.profile").string(), "-n", "3", "-w",
                   (dir / "b").string(), "--results", db}));
  Finished fa = a.Wait(60000), fb = b.Wait(60000);
  for (auto [f, own, other] : {std::tuple<const Finished*, const char*, const char*>{&fa, "AA", "BB"},
                               {&fb, "BB", "AA"}}) {
    SCOPED_TRACE(own);
    EXPECT_EQ(f->status, 0) << f->out << f->err;
    EXPECT_EQ(Count(f->out, "[station] results shared.db: 3 item rows, run row "), 3) << f->out;
    for (int i = 1; i <= 3; ++i)
      EXPECT_NE(f->out.find("[station] run " + std::to_string(i) + ", handset " + own + "0000000" + std::to_string(i) +
                            ": PASS"),
                std::string::npos)
          << f->out;
    EXPECT_EQ(f->out.find(std::string("handset ") + other), std::string::npos) << f->out;
  }
  EXPECT_EQ(zvtest::QueryResults(db, "SELECT count(*) FROM run_results"), (std::vector<DbRow>{{S("6")}}));
}

// Bringing up a fixture: --trace shows every line on each port, from the
// platform layer under the plug-in, with its time and the serial path,
// here on a pseudo-terminal served by zv-sim as a real device would be.
TEST_F(StationFailures, TheTraceShowsEveryLineOnItsPath) {
  const std::string link = (dir / "fixture").string();
  Write("plan.xml", Plan("    <Port name=\"COM5\" device=\"fixture\"/>\n"));
  Child sim(zvtest::SimOn(link, {(dir / "pass.profile").string()}));
  ASSERT_TRUE(sim.WaitForOutput(zvtest::kSimReady, 10000)) << sim.out();
  Finished f = zvtest::Run(Station({"run", (dir / "plan.xml").string(), "-n", "1", "--trace", "-w",
                                    (dir / "work").string()}));
  EXPECT_EQ(f.status, 0) << f.out << f.err;
  const std::string& out = f.out;
  for (const char* line : {"COM5 fixture > INVALID_CMD\\\\r\\\\n", "COM5 fixture > HW@GETVER\\\\r\\\\n",
                           "COM5 fixture < V1\\.02\\.3\\\\r\\\\nOK\\\\r\\\\n",
                           "COM5 fixture > HW@INIT [A-Z]{32} /PWT 1500 /TMT 3000\\\\r\\\\n",
                           "COM5 handset > AT\\+EGMR=0, 5\\\\r\\\\n",
                           "COM5 handset < \\\\r\\\\n\\+EGMR: \"ZV00000001 E2E\"\\\\r\\\\n\\\\r\\\\nOK\\\\r\\\\n",
                           "COM5 fixture > HW@KBD /ROW 8 /COL 8\\\\r\\\\n",
                           "COM5 handset > AT\\+EGMR=1,5,\"ZV00000001 E2E {44}Y\"\\\\r\\\\n"}) {
    EXPECT_TRUE(std::regex_search(out, std::regex(std::string("\n  trace\\| [0-9]+\\.[0-9]{3} ") + line + "\n")))
        << line << "\n" << out;
  }
  // Each exchange shows before the item's result line.
  size_t keypadLine = out.find("COM5 fixture > HW@KBD"), keypadResult = out.find("\n键盘 ");
  ASSERT_NE(keypadResult, std::string::npos);
  EXPECT_LT(keypadLine, keypadResult);
  EXPECT_LT(out.find("COM5 fixture < OK", keypadLine), keypadResult);
}

// A fixture of another version: `check` says so with the status `run`
// stops with, since the plug-in will not set up against it.
TEST_F(StationFailures, CheckFailsAVersionMismatchAsRunDoes) {
  Write("plan.xml", Plan("", "V2.00.0"));
  for (const char* command : {"check", "run"}) {
    Finished f = zvtest::Run(Station({command, (dir / "plan.xml").string(), "--sim", "-w", (dir / "work").string()}));
    EXPECT_EQ(f.status, 3) << command << "\n" << f.out << f.err;
  }
}

}  // namespace
