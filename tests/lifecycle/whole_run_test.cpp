// Whole handset runs from "HW@INIT" to "HW@DEINIT" through AT_MMI_TEST,
// with the real items of the plan against the simulated fixture and handset:
// what each device received, the error record, the uploads, the mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "dispatch/plugin_state.h"
#include "lifecycle_fixture.h"
#include "mem_fixture.h"

namespace lctest {
namespace {

using namespace dispatch;
using namespace kinds;
using zvtest::DbRow;
using zvtest::ReadBytes;

const std::string kSerial = "ZV00000001";
// The marking appends a flag to this text, so the handset starts each test with a record of 18
// characters and no flag.
const std::string kRecord = kSerial + " BARCODE";

// Builds each test's simulated fixture and handset from a profile and feeds the plan's items one
// by one to Dispatch. The tests then compare the results with what the simulator logged and with
// the files and rows the station left behind.
class WholeRunTest : public StationTest {
 protected:
  // The record has to go into the profile before the profile is moved into the simulator, and the
  // simulator has to be attached to kPort before the station opens that port.
  void Start(zvsim::Profile profile) {
    profile.serialRecord = kRecord;
    fixture = std::make_unique<zvsim::MemFixture>(std::move(profile));
    fixture->Attach(kPort);
    OpenFixturePort();
    fs::create_directory("MmiErrDir");
  }
  // The base class tears down first, while the simulated fixture still exists; the fixture goes
  // last.
  void TearDown() override {
    StationTest::TearDown();
    fixture.reset();
  }

  // The station's plan for one handset, each item as the plan file holds it.
  Texts RunPlan() {
    // The log is cleared once per run, so the controller and handset lines a test reads afterwards
    // belong to the latest run alone. Dispatch's return codes are kept as text in plan order,
    // which lets a test compare a whole run in one expectation.
    Texts commands = {"HW@INIT", "HW@LCM", "HW@KBD", "HW@GETID", "HW@DEINIT"};
    Texts results;
    fixture->sim().ClearLog();
    for (const std::string& command : commands) {
      zvtest::ParamList p = Item(command, "2000");
      if (command == "HW@INIT")
        p.insert(p.end(), {{"KeyPressTime", "500"}, {"IsTestTorch", "1"}, {"IsTestMultiLed", "0"}});
      if (command == "HW@LCM") p.insert(p.end(), {{"LcmType", "TFT"}, {"LcmFunPin", "3"}});
      if (command == "HW@KBD") p.insert(p.end(), {{"ROW", "8"}, {"COL", "8"}});
      results.push_back(std::to_string(Dispatch(p)));
    }
    return results;
  }
  // Keeps the command word of each logged controller line. A line without a space is kept whole,
  // because find then gives npos and substr takes everything.
  Texts ControllerWords() const {
    Texts words;
    for (const std::string& l : fixture->Lines(zvsim::Path::Controller))
      words.push_back(l.substr(0, l.find(' ')));
    return words;
  }
  // The flag sits at index 58, after padding with spaces: the 18 characters of kRecord get 40
  // spaces, and the marked record is 59 characters long. The record may not exceed 58 characters,
  // or the unsigned subtraction would wrap.
  static std::string Marked(char flag) { return kRecord + std::string(58 - kRecord.size(), ' ') + flag; }

  std::unique_ptr<zvsim::MemFixture> fixture;

  // Every fixture-measured item in one plan, with the parameters each needs.
  static zvtest::ParamList PlanItem(const std::string& command) {
    // Items without an entry in the table, such as HW@MIC or HW@GETID, go out with the parameters
    // from Item alone. Extra parameters are appended after those, in the order listed here.
    zvtest::ParamList p = Item(command, "2000");
    const std::map<std::string, zvtest::ParamList> extra = {
        {"HW@INIT", {{"KeyPressTime", "500"}, {"IsTestTorch", "1"}, {"IsTestMultiLed", "1"},
                     {"IsTestRunLed", "1"}, {"IsHaveCharge", "0"}}},
        {"HW@LCM", {{"LcmType", "TFT"}, {"LcmFunPin", "3"}}},
        {"HW@KBD", {{"ROW", "8"}, {"COL", "8"}, {"RowMaskVal", "FF"}}},
        {"HW@BLT", {{"BltMaskVal", "0F"}}},
        {"HW@BLTEX", {{"BackGroundPin", "2"}, {"RefVoltage", "33"}}},
        {"HW@SPK", {{"IsTestSpk1", "1"}, {"IsTestSpk2", "1"}, {"IsTestSpk3", "0"}}},
        {"HW@MOT", {{"MotCtrlType", "PWM"}}},
        {"HW@EARPHONE", {{"ConnectType", "JACK"}}},
        {"HW@SKEY", {{"NumOfSideKey", "3"}}},
    };
    auto it = extra.find(command);
    if (it != extra.end()) p.insert(p.end(), it->second.begin(), it->second.end());
    return p;
  }
};

TEST_F(WholeRunTest, FailingHandsetThenItsRetestThatPasses) {
  zvsim::Profile profile;
  // Times(1) limits the failure to the first keypad request, so the retest below meets a healthy
  // keypad without a change to the profile.
  profile.Controller("HW@KBD", zvsim::Verdict::Fail(1, 0x00010002, "ROW1 COL0").Times(1));
  Start(profile);

  // First run: the keypad fails.
  EXPECT_EQ(RunPlan(), (Texts{"0", "0", "1", "0", "0"}));
  // HW@DEINIT is part of the plan and returns 0, yet no such word reaches the controller.
  EXPECT_EQ(ControllerWords(), (Texts{"INVALID_CMD", "HW@GETVER", "HW@INIT", "HW@LCM", "HW@KBD",
                                      "HW@GETID"}));
  // The handset sees two commands in the whole run: the query for its record and the write that
  // adds the N.
  EXPECT_EQ(fixture->Lines(zvsim::Path::Handset),
            (Texts{"AT+EGMR=0, 5", "AT+EGMR=1,5,\"" + Marked('N') + "\""}));
  EXPECT_EQ(fixture->HandsetRecord(), Marked('N'));
  EXPECT_EQ(ReadBytes(RecordFile(kSerial)), std::string("HW@KBD") + zvtest::kTextLineEnd);
  std::vector<DbRow> rows = RunRows();
  // An ASSERT rather than an EXPECT, because the lines below index into the row and may not run
  // without it.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], kSerial);
  EXPECT_EQ(rows[0][2], "1");
  // The expected text stops at the opening bracket because the time that follows it differs from
  // run to run.
  const std::string summaryHead = "HardVersion=|ERRCODE=键盘|ERRMSG=键盘:[";
  EXPECT_EQ(rows[0][4].value_or("").substr(0, summaryHead.size()), summaryHead);
  EXPECT_NE(ReadBytes("Tolvaren_Window1.log").find("SN: " + kSerial + " ="), std::string::npos);
  EXPECT_TRUE(fs::exists(stationDir / "MmiDeviceId" / "Window1_FX0001"));

  // The same handset again: it reads its marked record, retests the keypad
  // alone, passes, loses its error record and is marked Y.
  EXPECT_EQ(RunPlan(), (Texts{"0", "0", "0", "0", "0"}));
  // The state holds the full marked record, while the serial number is only the part before the
  // first space, without padding or flag.
  EXPECT_EQ(State().handset.serialRecord, Marked('Y'));
  EXPECT_EQ(State().handset.serialNumber, kSerial);
  // HW@LCM and HW@GETID returned 0 above without a request to the controller, since the error
  // record names only the keypad.
  EXPECT_EQ(ControllerWords(), (Texts{"HW@INIT", "HW@KBD"}));
  EXPECT_EQ(fixture->HandsetRecord(), Marked('Y'));
  EXPECT_FALSE(fs::exists(RecordFile(kSerial)));
  rows = RunRows();
  ASSERT_EQ(rows.size(), 2u);
  // The fourth value is taken from the row itself because it varies; the other six are fixed by
  // this test.
  EXPECT_EQ(rows[1], (DbRow{"6", kSerial, "0", rows[1][3], "", "0", "1"}));
  EXPECT_EQ(messages.texts.back(), "写SN成功！");
}

TEST_F(WholeRunTest, PassingHandsetAfterAFixtureThatWasNotReady) {
  zvsim::Profile profile;
  // The fixture refuses two HW@INIT requests and accepts the third. The plan must still report 0
  // for the item, and the count of 3 below shows that the repeats happened inside that one
  // Dispatch call.
  profile.RefuseInit(2);
  profile.Handset(zvsim::kSerialQuery, zvsim::Verdict::Silent().Times(2));
  Start(profile);

  EXPECT_EQ(RunPlan(), (Texts{"0", "0", "0", "0", "0"}));
  Texts words = ControllerWords();
  EXPECT_EQ(std::count(words.begin(), words.end(), "HW@INIT"), 3);
  EXPECT_EQ(fixture->Lines(zvsim::Path::Handset).size(), 4u) << "two unanswered queries, one answered, the write";
  EXPECT_EQ(fixture->HandsetRecord(), Marked('Y'));
  EXPECT_FALSE(fs::exists(RecordFile(kSerial)));
  std::vector<DbRow> rows = RunRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "0");
  EXPECT_EQ(rows[0][4], "");
}

// Results are compared by position, so the order matters: HW@SPK is at index 5, HW@MOT at 9,
// HW@JOG at 10 and HW@BLTEX at 11. The error record lists the failed items in this order too.
const Texts kEveryFixtureItem = {"HW@INIT", "HW@LCM",  "HW@BLT",      "HW@KBD", "HW@TCH",
                                 "HW@SPK",  "HW@MIC",  "HW@FM",       "HW@EARPHONE", "HW@MOT",
                                 "HW@JOG",  "HW@BLTEX", "HW@SKEY",    "HW@GETID", "HW@DEINIT"};

TEST_F(WholeRunTest, EveryFixtureItemWithInjectedFaultsThenTheRetest) {
  using zvsim::Verdict;
  zvsim::Profile profile;
  // Four kinds of failure, each used up by one request: a description in words, no answer at all,
  // and two bit masks. Dispatch returns 1, 2, 6 and 1 for them; the fixture's code 5 for HW@JOG
  // arrives as 6.
  profile.Controller("HW@SPK", Verdict::Fail(1, 0, "SPK2 open").Times(1));
  profile.Controller("HW@MOT", Verdict::Silent().Times(1));
  profile.Controller("HW@JOG", Verdict::Fail(5, 1u << 7).Times(1));
  profile.Controller("HW@BLTEX", Verdict::Fail(1, (1u << 10) | (1u << 20)).Times(1));
  Start(profile);

  Texts results;
  for (const std::string& command : kEveryFixtureItem)
    results.push_back(std::to_string(Dispatch(PlanItem(command))));
  EXPECT_EQ(results, (Texts{"0", "0", "0", "0", "0", "1", "0", "0", "0", "2", "6", "1", "0", "0",
                            "0"}));
  // The controller got every request the tags checks accept (it refuses a
  // request with missing, unknown or misordered tags).
  Texts words = ControllerWords();
  for (const std::string& command : kEveryFixtureItem) {
    // This item is never sent to the controller, so looking for its word would fail on a good run.
    if (command == "HW@DEINIT") continue;
    EXPECT_NE(std::find(words.begin(), words.end(), command), words.end()) << command;
  }
  EXPECT_EQ(ReadBytes(RecordFile(kSerial)),
            "HW@SPK" + std::string(zvtest::kTextLineEnd) + "HW@MOT" + zvtest::kTextLineEnd +
                "HW@JOG" + zvtest::kTextLineEnd + "HW@BLTEX" + zvtest::kTextLineEnd);
  EXPECT_EQ(fixture->HandsetRecord(), Marked('N'));
  std::vector<DbRow> runs = RunRows();
  ASSERT_EQ(runs.size(), 1u);
  const std::string summary = runs[0][4].value_or("");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(summary.rfind("HardVersion=|ERRCODE=", 0), 0u);
  // Each failure with its time and its description: the fixture's text, a
  // name list, or nothing for a silent fixture and an empty name list.
  auto entry = [&summary](const std::string& name) {
    size_t at = summary.find(name + ":[");
    size_t close = at == std::string::npos ? at : summary.find("]", at);
    size_t end = close == std::string::npos ? close : summary.find(";", close);
    if (end == std::string::npos) return std::string("(missing)");
    return summary.substr(close + 1, end - close - 1);
  };
  EXPECT_EQ(entry("Speaker"), "\"SPK2 open\"");
  EXPECT_EQ(entry("马达"), "");
  EXPECT_EQ(entry("飞梭键盘"), "");
  EXPECT_EQ(entry("LCD背光"), "LED1 LCMLED1 ");
  EXPECT_NE(summary.find("马达:[2.00S]"), std::string::npos) << "the silent motor took its 2000 ms";

  // The same handset, now healthy: only the four recorded items run again.
  fixture->sim().ClearLog();
  // The injected verdicts were used up by the first pass, so the same profile now acts as a
  // healthy handset.
  results.clear();
  for (const std::string& command : kEveryFixtureItem)
    results.push_back(std::to_string(Dispatch(PlanItem(command))));
  // All 15 items must return 0, including the ten between HW@INIT and HW@DEINIT that are skipped
  // because they passed before.
  EXPECT_EQ(results, Texts(kEveryFixtureItem.size(), "0"));
  EXPECT_EQ(ControllerWords(), (Texts{"HW@INIT", "HW@SPK", "HW@MOT", "HW@JOG", "HW@BLTEX"}));
  EXPECT_FALSE(fs::exists(RecordFile(kSerial)));
  EXPECT_EQ(fixture->HandsetRecord(), Marked('Y'));
}

}  // namespace
}  // namespace lctest
