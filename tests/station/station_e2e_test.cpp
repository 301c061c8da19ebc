// The station as an operator runs it, on the real clock: zv-station and
// zv-sim in their own processes over a pseudo-terminal pair, then what the
// operator saw, what landed in the results database, the run log and the
// error record.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "station_e2e.h"
#include "support/results_db.h"

namespace {

namespace fs = std::filesystem;
using zvtest::Child;
using zvtest::DbRow;
using zvtest::Finished;
using S = std::optional<std::string>;

// Each test writes a plan into its own folder, runs the station to its end and judges it by exit
// status, printed text and files left. The statuses expected here are 0 when every handset passed
// in the end, 1 when one failed, 2 for a plan that cannot be used, and 3 when the port, the
// plug-in or the fixture's version stops the set-up.
class StationE2E : public zvtest::StationFolderTest {
 protected:
  StationE2E() : StationFolderTest("zv-station-e2e") {}
  // The base class goes first: it empties and creates `dir`, which the profiles are then written
  // into.
  void SetUp() override {
    StationFolderTest::SetUp();
    Write("pass.profile", "serial-record = \"ZV00000001 E2E\"\n");
    Write("keypad.profile",
          "serial-record = \"ZV00000001 E2E\"\n"
          "fixture HW@KBD = fail 1 00010002 times 2\n");  // fails its run and its retest
    Write("keypad-once.profile",
          "serial-record = \"ZV00000001 E2E\"\n"
          "fixture HW@KBD = fail 1 00010002 times 1\n");  // fails once, passes the retest
  }
  // `stationExtra` lands inside the Station element, so it has to be whole child elements such as
  // Port or Handsets. The version mismatch test is the one that changes `tarVer`.
  static std::string Plan(const std::string& stationExtra, const std::string& tarVer = "V1.02.0") {
    return zvtest::ShortPlan(stationExtra, tarVer);
  }
  // Takes the arguments by value, since the program's path has to go in front of them as argv[0].
  Finished Station(std::vector<std::string> args) {
    args.insert(args.begin(), ZV_STATION_EXE);
    return zvtest::Run(args);
  }
};

// "键盘" and "触摸屏" as the plug-in uploads them (GBK).
const std::string kKeypadGbk = "\xBC\xFC\xC5\xCC";
const std::string kInitGbk = "\xBF\xAA\xBB\xFA\xB3\xF5\xCA\xBC\xBB\xAF";

// Three runs come from two handsets: handset 1 uses the first profile and passes, handset 2 uses
// the second, fails its keypad, and comes back once because of `--retests 1`. The counts below
// follow from this: three of what every run prints, two of what only handset 2's runs leave.
TEST_F(StationE2E, StationAndSimulatorOverAPseudoTerminal) {
  // The plan names its device just "fixture", so the link has to carry that name and lie in the
  // plan's folder.
  const std::string link = (dir / "fixture").string();
  Child sim(zvtest::SimOn(link, {"--retests", "1", (dir / "pass.profile").string(),
             (dir / "keypad.profile").string()}));
  // The link must exist before the station starts, or the station would stop with status 3 for a
  // missing device.
  ASSERT_TRUE(sim.WaitForOutput(zvtest::kSimReady, 10000)) << sim.out();
  // The count is of runs, retests included: 3 covers handset 1, handset 2 and handset 2 again.
  Write("plan.xml", Plan("    <Port name=\"COM5\" device=\"fixture\"/>\n    <Handsets count=\"3\"/>\n"));

  Finished run = Station({"run", (dir / "plan.xml").string(), "-w", (dir / "work").string()});
  // zv-sim is told to stop only after the station has ended; waiting for it then yields its whole
  // output and exit status, checked at the end.
  sim.Signal(SIGTERM);
  Finished served = sim.Wait(10000);

  // Handset 1 passed; handset 2 failed its keypad, came back, failed again.
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  // A failed handset is a result, not a station error: it is told on standard output and in the
  // status, and standard error stays empty.
  EXPECT_EQ(run.err, "");
  const std::string& out = run.out;
  EXPECT_NE(out.find("[station] run 1, handset ZV00000001: PASS |"), std::string::npos) << out;
  EXPECT_NE(out.find("[station] run 2, handset ZV00000002: FAIL: HW@KBD 键盘 失败 ROW1 COL0 |"), std::string::npos);
  EXPECT_NE(out.find("[station] run 3, handset ZV00000002 (retest): FAIL: HW@KBD 键盘 失败 ROW1 COL0 |"),
            std::string::npos);
  EXPECT_NE(out.find("[station] summary: 3 runs of 2 handsets, 1 of 2 handsets failed."), std::string::npos);
  // An external device's reply times are not the station's to know: its
  // floor says what it counts.
  EXPECT_TRUE(std::regex_search(out, std::regex("floor [0-9.]+ s \\(polls and pauses [0-9.]+ s, reply bytes on the "
                                                "line [0-9.]+ s; the devices' own reply times are not known to the "
                                                "station\\), wall/floor")))
      << out;
  EXPECT_NE(out.find("[station] error record MmiErrDir/ZV00000002 written: HW@KBD"), std::string::npos);

  // The operator's table, its columns aligned on the terminal's cells.
  EXPECT_EQ(Count(out, "测试项         结果                时间           描述\n"), 3);
  // A Chinese character fills two cells, so the padding differs by name: 键盘 is 4 cells plus 11
  // spaces and 触摸屏 6 plus 9, both 15 as in the header. The result column is 4 plus 16, 20 cells.
  std::regex failedKeypad("\n键盘 {11}失败 {16}[0-9]+\\.[0-9]{2}S +ROW1 COL0\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), failedKeypad), std::sregex_iterator()), 2)
      << out;
  std::regex touched("\n触摸屏 {9}成功 {16}[0-9]+\\.[0-9]{2}S\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), touched), std::sregex_iterator()), 2)
      << "the retest runs only the keypad";
  EXPECT_EQ(Count(out, "写SN成功！\n"), 3);
  // The port is closed once for all three runs, not once per handset.
  EXPECT_EQ(Count(out, "Succed close serial port!\n"), 1);

  // What landed in the results database.
  const std::string db = (dir / "work" / "results.db").string();
  auto items = zvtest::QueryResults(db, "SELECT command, passed, info FROM item_results ORDER BY id");
  std::vector<std::string> commands;
  std::string passes;
  // A NULL column becomes a visible placeholder, so it shows up as a mismatch in the comparisons
  // below.
  for (const DbRow& r : items) {
    commands.push_back(r[0].value_or("NULL"));
    passes += r[1].value_or("?");
  }
  // The plan's fourth item, HW@DEINIT, leaves no row, so a full run has three. The retest has two:
  // INIT runs again although it had passed, then only the failed keypad.
  EXPECT_EQ(commands, (std::vector<std::string>{"INIT", "KBD", "TCH", "INIT", "KBD", "TCH", "INIT", "KBD"}));
  // By run this reads 111, 101, 10: the two zeros are handset 2's keypad, first and on its retest.
  EXPECT_EQ(passes, "11110110");
  // Fatal on a wrong count, because the next line indexes row 4, the keypad of run 2.
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[4][2], S("item=" + kKeypadGbk + "|msg=ROW1 COL0 "));
  auto runs = zvtest::QueryResults(db, "SELECT serial, failed, substr(summary, 1, 30) FROM run_results ORDER BY id");
  // The head is cut to 30 bytes to match the query: 21 up to "ERRCODE=", 4 for the keypad's name,
  // then "|ERRM". The error message itself is therefore not compared.
  const std::string summaryHead = ("HardVersion=|ERRCODE=" + kKeypadGbk + "|ERRMSG=" + kKeypadGbk).substr(0, 30);
  EXPECT_EQ(runs, (std::vector<DbRow>{{S("ZV00000001"), S("0"), S("")},
                                       {S("ZV00000002"), S("1"), S(summaryHead)},
                                       {S("ZV00000002"), S("1"), S(summaryHead)}}));

  // The run log: a banner per run, a line per failed item; the error record.
  const std::string log = Read(dir / "work" / "Tolvaren_Window1.log");
  EXPECT_EQ(Count(log, "]------> <<<<========================= SN: ZV00000001 ="), 1) << log;
  EXPECT_EQ(Count(log, "]------> <<<<========================= SN: ZV00000002 ="), 2);
  EXPECT_EQ(Count(log, "]------> " + kKeypadGbk + "           "), 2);
  EXPECT_EQ(Read(dir / "work" / "MmiErrDir" / "ZV00000002"), "HW@KBD\n");
  EXPECT_FALSE(fs::exists(dir / "work" / "MmiErrDir" / "ZV00000001"));

  // The simulator saw three runs of two handsets.
  EXPECT_EQ(served.status, 0) << served.err;
  // Both profiles give ZV00000001, yet handset 2 has ZV00000002: the simulator counts the serial
  // number up for each new handset, and a retest keeps it.
  EXPECT_NE(served.out.find("zv-sim: handset 2 placed: serial record \"ZV00000002 E2E\""), std::string::npos);
  EXPECT_NE(served.out.find("zv-sim: handset 2 is back for its retest"), std::string::npos) << served.out;
  EXPECT_FALSE(fs::exists(link)) << "zv-sim removes its link";
}

TEST_F(StationE2E, EmbeddedSimulatorRetestPasses) {
  Write("plan.xml", Plan(""));
  // Another handset's old record: no run touches it, none names it.
  fs::create_directories(dir / "work" / "MmiErrDir");
  // The temporary stream closes at the end of this statement, so the record is complete on disk
  // before the station starts.
  std::ofstream(dir / "work" / "MmiErrDir" / "ZV99000001", std::ios::binary) << "HW@LCM\n";
  Finished run = Station({"run", (dir / "plan.xml").string(), "-w", (dir / "work").string(), "--sim-profile",
                          (dir / "pass.profile").string(), "--sim-profile", (dir / "keypad-once.profile").string(),
                          "-n", "3"});
  // Status 0 although run 2 failed: a handset counts by its last run.
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[station] error record MmiErrDir/ZV00000002 written: HW@KBD"), std::string::npos);
  EXPECT_NE(run.out.find("[station] error record MmiErrDir/ZV00000002 removed"), std::string::npos);
  EXPECT_NE(run.out.find("[station] run 3, handset ZV00000002 (retest): PASS |"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("every handset passed (1 on its retest)"), std::string::npos);
  EXPECT_EQ(run.out.find("ZV99000001"), std::string::npos);
  // Only the record made above is left, so the one written for ZV00000002 after run 2 is really
  // gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "work" / "MmiErrDir"), fs::directory_iterator()), 1);
  EXPECT_EQ(Read(dir / "work" / "MmiErrDir" / "ZV99000001"), "HW@LCM\n");
  // The figures the closing line gives come from the program itself.
  std::regex figures("All runs: wall [0-9.]+ s, CPU [0-9.]+ s \\(calling thread [0-9.]+ s\\), floor [0-9.]+ s "
                     "\\(polls and pauses [0-9.]+ s, simulated devices [0-9.]+ s\\), wall/floor [0-9.]+\\. "
                     "One handset \\(mean of 2 full runs\\): wall [0-9.]+ s, CPU [0-9.]+ s, floor [0-9.]+ s");
  EXPECT_TRUE(std::regex_search(run.out, figures)) << run.out;
}

// With `-n 1` there is no retest, so the single keypad failure decides the status. The second run
// gets a work folder of its own, which keeps the first run's error record out of it.
TEST_F(StationE2E, VerboseShowsTheEvidenceOfAFailedItemUnderItsRow) {
  Write("plan.xml", Plan(""));
  Finished run = Station({"run", (dir / "plan.xml").string(), "-w", (dir / "work").string(), "--sim-profile",
                          (dir / "keypad-once.profile").string(), "-n", "1", "-v"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  // The failure line exactly as the controller sent it, under the keypad's row.
  std::regex evidence("\n键盘 {11}失败 [^\n]*ROW1 COL0\n  evidence: request HW@KBD /ROW 8 /COL 8 failed, reply "
                      "\"ERROR NO\\.010800010002\"\n");
  EXPECT_TRUE(std::regex_search(run.out, evidence)) << run.out;
  EXPECT_EQ(Count(run.out, "  evidence: "), 1) << "passed items show none";
  // Without -v the table is as it was.
  run = Station({"run", (dir / "plan.xml").string(), "-w", (dir / "work2").string(), "--sim-profile",
                 (dir / "keypad-once.profile").string(), "-n", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Count(run.out, "  evidence: "), 0) << run.out;
}

TEST_F(StationE2E, APlanThatCannotBeReadIsOneLineNamingFileAndLine) {
  Write("bad.xml", "<TestPlan>\n  <Station SerialPort=\"COM5\"\n  <Item/>\n</TestPlan>\n");
  Finished run = Station({"run", (dir / "bad.xml").string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "zv-station: " + (dir / "bad.xml").string() + ":3: not well-formed XML: Error parsing start element tag\n");

  // Replacing zero characters inserts the text before "ROW=". Plan("") returns the same text each
  // time, so a position found in one copy holds in the other. HW@KBD stands on the plan's seventh
  // line, which the message must name.
  Write("unknown.xml", Plan("").replace(Plan("").find("ROW="), 0, "Rows=\"8\" "));
  run = Station({"run", (dir / "unknown.xml").string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "zv-station: " + (dir / "unknown.xml").string() +
                         ":7: unknown parameter 'Rows' for HW@KBD: did you mean 'ROW'? (it reads ROW, COL, RowMaskVal, "
                         "ColMaskVal)\n");

  run = Station({"run", (dir / "missing.xml").string()});
  EXPECT_EQ(run.status, 2);
  // Nothing was parsed here, so the message has no line number.
  EXPECT_EQ(run.err, "zv-station: " + (dir / "missing.xml").string() + ": cannot be read: No such file or directory\n");
}

TEST_F(StationE2E, APortThatCannotBeOpened) {
  Write("plan.xml", Plan("    <Port name=\"COM5\" device=\"/nonexistent/tty\"/>\n"));
  Finished run = Station({"run", (dir / "plan.xml").string(), "-w", (dir / "work").string()});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "zv-station: cannot open COM5: /nonexistent/tty does not exist (is the adapter plugged in? "
                     "ls /dev/serial/by-id lists them)\n");
}

TEST_F(StationE2E, APlugInThatCannotBeLoaded) {
  Write("plan.xml", Plan(""));
  Finished run = Station({"run", (dir / "plan.xml").string(), "--sim", "-w", (dir / "work").string(), "--plugin",
                          (dir / "nothing.so").string()});
  EXPECT_EQ(run.status, 3);
  // Only the start of the message is compared, since the reason after the path is the system
  // loader's own wording.
  EXPECT_EQ(run.err.rfind("zv-station: cannot load the plug-in " + (dir / "nothing.so").string() + ": ", 0), 0u)
      << run.err;
  EXPECT_EQ(Count(run.err, "\n"), 1);
}

TEST_F(StationE2E, AFixtureOfAnotherVersionStopsTheStation) {
  Write("plan.xml", Plan("", "V2.0"));
  Finished run = Station({"run", (dir / "plan.xml").string(), "--sim", "-w", (dir / "work").string()});
  EXPECT_EQ(run.status, 3) << run.out;
  // This failure is reported on standard output, under the station's own prefix, unlike the port
  // and plug-in failures above.
  EXPECT_NE(run.out.find("[station] the plug-in's set-up failed: 项目版本不匹配!"), std::string::npos) << run.out;
}

TEST_F(StationE2E, TheHelpOfBothPrograms) {
  Finished station = Station({"--help"});
  EXPECT_EQ(station.status, 0);
  EXPECT_NE(station.out.find("Usage: zv-station run PLAN.xml"), std::string::npos);
  Finished sim = zvtest::Run({ZV_SIM_EXE, "--help"});
  EXPECT_EQ(sim.status, 0);
  EXPECT_NE(sim.out.find("HW@"), std::string::npos);
  EXPECT_NE(sim.out.find("RTS"), std::string::npos) << "it says why it routes by content";
  // Every option either help names is one the program takes.
  for (const auto& [exe, help] : {std::pair<std::string, std::string>{ZV_STATION_EXE, station.out},
                                  {ZV_SIM_EXE, sim.out}}) {
    // The second group holds the option's name without the space before it; the first lets a match
    // begin only at the start or after white space.
    std::regex option("(^|\\s)(--[a-z-]+)");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it) {
      std::string name = (*it)[2];
      // The "=x" gives a value to options that need one, so they do not swallow `--help`. Other
      // complaints, such as a bad value, are accepted: only "unknown option" would show that the
      // help names something the program does not take.
      Finished f = zvtest::Run({exe, name + "=x", "--help"});
      EXPECT_EQ(f.err.find("unknown option"), std::string::npos) << exe << " " << name << ": " << f.err;
    }
  }
}

}  // namespace
