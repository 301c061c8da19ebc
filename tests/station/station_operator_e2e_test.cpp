// The station with the operator-confirmed and camera items, end to end on
// the real clock: zv-station with its embedded simulator and the simulated
// operator watching the simulated handset; and the Windows station under
// Wine against zv-sim, with the simulated operator. What the operator saw,
// the database rows, the reference picture, the pictures under review. The
// judged items and the reference picture's runs are separate station runs,
// each of a few seconds' pauses per item.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

#include "pty_child.h"
#include "station_e2e.h"
#include "support/results_db.h"

namespace {

namespace fs = std::filesystem;
using S = std::optional<std::string>;
using Rows = std::vector<zvtest::DbRow>;

// The handset's keypad light, the fixture's three-colour light, the Hall
// sensor and a photo, each judged by the operator.
const char kJudgedItems[] =
    "  <Item TestCMD=\"HW@KLT\"/>\n"
    "  <Item TestCMD=\"HW@MULIT\"/>\n"
    "  <Item TestCMD=\"HW@HALL\"/>\n"
    "  <Item TestCMD=\"HW@CMR\"/>\n";
// A photo compared with the reference picture.
const char kAutomaticPhoto[] = "  <Item TestCMD=\"HW@CMRAUTO\" LimitFileName=\"line1_\"/>\n";

class OperatorE2E : public zvtest::StationFolderTest {
 protected:
  OperatorE2E() : StationFolderTest("zv-operator-e2e") {}
  void SetUp() override {
    StationFolderTest::SetUp();
    // Serial numbers of this process alone: the pictures under review are
    // named after them beside the station program.
    serial = "OP" + std::to_string(getpid() % 100000) + "0001";
    std::ofstream(dir / "camera.profile")
        << "serial-record = \"" << serial << " E2E\"\nphoto-scene = chart\n";
  }
  // A plan of `items` between the session's start and end.
  void WritePlan(const std::string& extra,
                 const std::string& items = std::string(kJudgedItems) + kAutomaticPhoto) {
    std::ofstream(dir / "plan.xml")
        << "<TestPlan>\n"
           "  <Station SerialPort=\"COM5\" Baudrate=\"115200\" TarVer=\"V1.02.0\" Window=\"1\" pUI=\"0\"\n"
           "           BkRgbColor=\"12632256\" Timeout=\"500\">\n"
        << extra
        << "  </Station>\n"
           "  <Item TestCMD=\"HW@INIT\" Timeout=\"3000\" KeyPressTime=\"1500\" IsTestTorch=\"0\" IsTestMultiLed=\"1\"/>\n"
        << items
        << "  <Item TestCMD=\"HW@DEINIT\"/>\n"
           "</TestPlan>\n";
  }
  std::string Serial(int n) const {
    std::string s = serial;
    s.back() = static_cast<char>('0' + n);
    return s;
  }
  // The judged items' run: two handsets, every item judged good.
  void CheckJudgedRuns(const std::string& out, const fs::path& work) {
    EXPECT_NE(out.find("run 1, handset " + Serial(1) + ": PASS"), std::string::npos) << out;
    EXPECT_NE(out.find("run 2, handset " + Serial(2) + ": PASS"), std::string::npos) << out;
    const std::string db = (work / "results.db").string();
    Rows items = zvtest::QueryResults(db, "SELECT command, passed FROM item_results ORDER BY id");
    Rows one = {{S("INIT"), S("1")}, {S("KLT"), S("1")}, {S("MULIT"), S("1")}, {S("HALL"), S("1")},
                {S("CMR"), S("1")}};
    Rows expected = one;
    expected.insert(expected.end(), one.begin(), one.end());
    EXPECT_EQ(items, expected);
  }
  // The reference picture's run: handset 1 has no reference to be compared
  // with, so its photo becomes the reference and it fails; its retest passes
  // on that reference; handset 2, photographing the same chart, passes.
  void CheckReferenceRuns(const std::string& out, const fs::path& work) {
    EXPECT_NE(out.find("run 1, handset " + Serial(1) + ": FAIL: HW@CMRAUTO 摄像头 失败"), std::string::npos) << out;
    EXPECT_NE(out.find("run 2, handset " + Serial(1) + " (retest): PASS"), std::string::npos) << out;
    EXPECT_NE(out.find("run 3, handset " + Serial(2) + ": PASS"), std::string::npos) << out;
    const std::string db = (work / "results.db").string();
    Rows items = zvtest::QueryResults(db, "SELECT command, passed FROM item_results ORDER BY id");
    EXPECT_EQ(items, (Rows{{S("INIT"), S("1")}, {S("CMRAUTO"), S("0")}, {S("INIT"), S("1")},
                           {S("CMRAUTO"), S("1")}, {S("INIT"), S("1")}, {S("CMRAUTO"), S("1")}}));
    // The reference is a whole JPEG stream.
    const std::string reference = Read(work / "line1_RefImg.jpg");
    ASSERT_GT(reference.size(), 1000u);
    EXPECT_EQ(reference.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(reference.substr(reference.size() - 2), "\xFF\xD9");
  }

  // The embedded simulator's run of `items` with the simulated operator.
  zvtest::Finished RunEmbedded(const std::string& items, int handsets) {
    WritePlan("    <Simulator profiles=\"camera.profile\" retests=\"1\"/>\n    <Handsets count=\"" +
                  std::to_string(handsets) + "\"/>\n",
              items);
    zvtest::Finished run =
        zvtest::Run({ZV_STATION_EXE, "run", (dir / "plan.xml").string(), "-w", (dir / "work").string()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[station] operator: the simulated operator, watching the simulated handset"),
              std::string::npos)
        << run.out;
    // Every picture under review is gone once answered.
    const fs::path image = fs::path(ZV_STATION_EXE).parent_path() / "Image";
    for (int n : {1, 2}) EXPECT_FALSE(fs::exists(image / Serial(n)));
    return run;
  }
#ifdef ZV_WIN_STATION_EXE
  // The Windows station's run of `items` under Wine, with the simulated operator.
  std::string RunUnderWine(const std::string& items, int handsets) {
    WritePlan("    <Handsets count=\"" + std::to_string(handsets) + "\"/>\n", items);
    zvtest::Finished run;
    EXPECT_NO_FATAL_FAILURE(zvtest::RunWindowsStation(
        dir / "fixture", {"--retests", "1", (dir / "camera.profile").string()},
        {"run", (dir / "plan.xml").string(), "-w", (dir / "work").string(), "--operator", "sim"}, &run));
    const std::string out = zvtest::WithoutCr(run.out);
    EXPECT_EQ(run.status, 0) << out << run.err;
    EXPECT_NE(out.find("[station] operator: the simulated operator (it cannot see the devices"),
              std::string::npos)
        << out;
    return out;
  }
#endif

  std::string serial;
};

TEST_F(OperatorE2E, EmbeddedSimulatorTheSimulatedOperatorJudges) {
  CheckJudgedRuns(RunEmbedded(kJudgedItems, 2).out, dir / "work");
}

TEST_F(OperatorE2E, EmbeddedSimulatorTheReferencePictureIsMadeThenMatched) {
  CheckReferenceRuns(RunEmbedded(kAutomaticPhoto, 3).out, dir / "work");
}

TEST_F(OperatorE2E, TheTerminalOperatorAnswersWithKeys) {
  WritePlan("    <Simulator profiles=\"camera.profile\"/>\n    <Handsets count=\"1\"/>\n");
  const fs::path work = dir / "work";
  zvtest::PtyChild station({ZV_STATION_EXE, "run", (dir / "plan.xml").string(), "-w", work.string(), "--operator",
                            "terminal", "--progress", "never", "--color", "never"});
  // The keypad light, the three-colour light, the Hall sensor, the photo.
  const std::pair<const char*, const char*> answers[] = {{"请观察键盘灯是否全亮!  y: yes, n: no, Esc: close", "y"},
                                                         {"请观察键盘三色灯是否交替点亮!", "n"},
                                                         {"请测试霍尔传感器!", "\x1b"},
                                                         {"[operator] judge the photo ", "y"}};
  for (const auto& [question, key] : answers) {
    ASSERT_TRUE(station.WaitFor(question, 30000)) << station.out();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    station.Type(key);
  }
  EXPECT_EQ(station.Wait(30000), 1) << station.out();
  Rows items = zvtest::QueryResults((work / "results.db").string(),
                                    "SELECT command, passed FROM item_results ORDER BY id");
  EXPECT_EQ(items, (Rows{{S("INIT"), S("1")}, {S("KLT"), S("1")}, {S("MULIT"), S("0")},
                         {S("HALL"), S("0")}, {S("CMR"), S("1")}, {S("CMRAUTO"), S("0")}}));
}

#ifdef ZV_WIN_STATION_EXE
TEST_F(OperatorE2E, WindowsStationUnderWineTheSimulatedOperatorJudges) {
  const std::string out = RunUnderWine(kJudgedItems, 2);
  if (!HasFatalFailure()) CheckJudgedRuns(out, dir / "work");
}

TEST_F(OperatorE2E, WindowsStationUnderWineTheReferencePictureIsMadeThenMatched) {
  const std::string out = RunUnderWine(kAutomaticPhoto, 3);
  if (!HasFatalFailure()) CheckReferenceRuns(out, dir / "work");
}
#endif

}  // namespace
