// The operator's questions at the station's terminal and the stops that
// reach a waiting question, end to end on the real clock: zv-station with
// its embedded simulator, its standard input and output on a
// pseudo-terminal, keys typed into it and signals sent to it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "pty_child.h"
#include "station_e2e.h"
#include "support/results_db.h"

namespace {

namespace fs = std::filesystem;
using S = std::optional<std::string>;
using Rows = std::vector<zvtest::DbRow>;

const char kKeypadLight[] = "[operator] 请观察键盘灯是否全亮!";
const char kThreeColour[] = "[operator] 请观察键盘三色灯是否交替点亮!";

class TerminalE2E : public zvtest::StationFolderTest {
 protected:
  TerminalE2E() : StationFolderTest("zv-terminal-e2e") {}
  void SetUp() override {
    StationFolderTest::SetUp();
    work = dir / "work";
    serial = "TM" + std::to_string(getpid() % 100000) + "0001";
    WriteProfile("");
    std::ofstream(dir / "plan.xml")
        << "<TestPlan>\n"
           "  <Station SerialPort=\"COM5\" Baudrate=\"115200\" TarVer=\"V1.02.0\" Window=\"1\" pUI=\"0\"\n"
           "           BkRgbColor=\"0\" Timeout=\"500\">\n"
           "    <Simulator profiles=\"handset.profile\" retests=\"0\"/>\n"
           "    <Handsets count=\"1\"/>\n"
           "  </Station>\n"
           "  <Item TestCMD=\"HW@INIT\" Timeout=\"3000\" KeyPressTime=\"1500\" IsTestTorch=\"0\" IsTestMultiLed=\"1\"/>\n"
           "  <Item TestCMD=\"HW@KLT\"/>\n"
           "  <Item TestCMD=\"HW@MULIT\"/>\n"
           "  <Item TestCMD=\"HW@DEINIT\"/>\n"
           "</TestPlan>\n";
  }
  void WriteProfile(const std::string& extra) {
    std::ofstream(dir / "handset.profile") << "serial-record = \"" << serial << " E2E\"\n" << extra;
  }
  std::vector<std::string> Station(const std::string& who) const {
    return {ZV_STATION_EXE, "run", (dir / "plan.xml").string(), "-w", work.string(), "--operator", who,
            "--progress", "never", "--color", "never"};
  }
  Rows Items() const {
    return zvtest::QueryResults((work / "results.db").string(), "SELECT command, passed FROM item_results ORDER BY id");
  }
  // A run ended at the keypad light's question: stored as stopped, its
  // record holding the items not passed, and no row judged on an answer.
  // The station of operator `mode` is stopped twice `askedMs` after its
  // session start, while the keypad light's question waits.
  void StopTwiceWhileAsked(const std::string& mode, int askedMs) {
    zvtest::Child station(Station(mode));
    ASSERT_TRUE(station.WaitForOutput("开机初始化", 20000)) << station.out();
    std::this_thread::sleep_for(std::chrono::milliseconds(askedMs));
    station.Signal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    station.Signal(SIGTERM);
    zvtest::Finished run = station.Wait(20000);
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    CheckEndedAtTheQuestion();
  }
  void CheckEndedAtTheQuestion() {
    EXPECT_EQ(Items(), (Rows{{S("INIT"), S("1")}}));
    Rows runs = zvtest::QueryResults((work / "results.db").string(), "SELECT serial, failed, summary FROM run_results");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][0], S(serial));
    EXPECT_EQ(runs[0][1], S("1"));
    EXPECT_NE(runs[0][2].value_or("").find("ERRCODE=STOPPED"), std::string::npos) << runs[0][2].value_or("");
    EXPECT_EQ(zvtest::WithoutCr(Read(work / "MmiErrDir" / serial)), "HW@KLT\nHW@MULIT\n");
  }

  std::string serial;
  fs::path work;
};

TEST_F(TerminalE2E, KeysTypedAheadAreDroppedAndOnlyALoneEscapeCloses) {
  zvtest::PtyChild station(Station("terminal"));
  ASSERT_TRUE(station.WaitFor("[station] handset run 1", 20000)) << station.out();
  station.Type("n");  // during HW@INIT, before any question
  ASSERT_TRUE(station.WaitFor(kKeypadLight, 20000)) << station.out();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  station.Type("\x1b[A");  // an arrow key
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  station.Type("y");
  ASSERT_TRUE(station.WaitFor(kThreeColour, 20000)) << station.out();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  station.Type("\x1b");  // Escape alone
  EXPECT_EQ(station.Wait(30000), 1) << station.out();
  const std::string& out = station.out();
  EXPECT_EQ(Count(out, "[operator] answered yes"), 1) << out;
  EXPECT_EQ(Count(out, "[operator] answered close"), 1) << out;
  // The key typed ahead was not echoed into the table either.
  EXPECT_EQ(out.find("\nn"), std::string::npos) << out;
  EXPECT_EQ(Items(), (Rows{{S("INIT"), S("1")}, {S("KLT"), S("1")}, {S("MULIT"), S("0")}}));
}

TEST_F(TerminalE2E, TheEndOfTheInputSaysNobodyCanAnswerAndStops) {
  zvtest::PtyChild station(Station("terminal"));
  ASSERT_TRUE(station.WaitFor(kKeypadLight, 20000)) << station.out();
  station.Type("\x04");  // Ctrl-D
  EXPECT_EQ(station.Wait(20000), 3) << station.out();
  EXPECT_NE(station.out().find("nobody can answer"), std::string::npos) << station.out();
  EXPECT_NE(station.out().find("STOPPED"), std::string::npos) << station.out();
  CheckEndedAtTheQuestion();
}

TEST_F(TerminalE2E, ASecondStopEndsAQuestionAtTheTerminal) {
  zvtest::PtyChild station(Station("terminal"));
  ASSERT_TRUE(station.WaitFor(kKeypadLight, 20000)) << station.out();
  station.Signal(SIGTERM);
  ASSERT_TRUE(station.WaitFor("stopping after this handset", 5000)) << station.out();
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(20000), 4) << station.out();
  EXPECT_NE(station.out().find("STOPPED (stopped by the operator while HW@KLT waited"), std::string::npos)
      << station.out();
  CheckEndedAtTheQuestion();
}

TEST_F(TerminalE2E, ASecondStopEndsAQuestionOfTheSimulatedOperator) {
  WriteProfile("operator keypad-light = yes delay 8000\n");
  StopTwiceWhileAsked("sim", 1000);
}

// The plug-in's own window on the display the suite runs on (scripts/with-xvfb).
TEST_F(TerminalE2E, ASecondStopEndsAQuestionInThePlugInsWindow) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no display: run under scripts/with-xvfb";
  StopTwiceWhileAsked("window", 1500);  // the window shows, nobody answers
}

// Nobody could answer: refused before anything is tested, with the reason.
TEST_F(TerminalE2E, AnOperatorWhoCannotAnswerHereIsRefusedAtStart) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  zvtest::ChildOptions piped;
  piped.input = true;
  zvtest::Finished window = zvtest::Run(Station("window"), 20000, piped);
  zvtest::Finished terminal = zvtest::Run(Station("terminal"), 20000, piped);
  // Without the simulator and with no display, the station would pick the
  // terminal, which standard input is not.
  std::vector<std::string> noSim = Station("auto");
  noSim.push_back("--no-sim");
  zvtest::Finished chosen = zvtest::Run(noSim, 20000, piped);
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);

  EXPECT_EQ(window.status, 3) << window.out << window.err;
  EXPECT_NE(window.err.find("--operator window: the operator's windows need a display"), std::string::npos)
      << window.err;
  EXPECT_EQ(terminal.status, 3) << terminal.out << terminal.err;
  EXPECT_NE(terminal.err.find("--operator terminal: the terminal operator answers with keys at a terminal, and "
                              "standard input is not one"),
            std::string::npos)
      << terminal.err;
  EXPECT_EQ(chosen.status, 3) << chosen.out << chosen.err;
  EXPECT_NE(chosen.err.find("(the plan's HW@KLT asks the operator)"), std::string::npos) << chosen.err;
  EXPECT_EQ(chosen.out.find("handset run 1"), std::string::npos) << chosen.out;
}

}  // namespace
