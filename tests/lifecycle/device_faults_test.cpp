// Whole handset runs through AT_MMI_TEST against a fixture and a handset that
// misbehave: late and misleading replies, odd serial records, stray lines in
// an error record. What the station concludes must never be a pass that the
// devices did not give, and the station must keep testing.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <cstdio>
#include <map>

#include "dispatch/plugin_state.h"
#include "lifecycle_fixture.h"
#include "mem_fixture.h"
#include "support/sim_operator_fixture.h"

namespace lctest {
namespace {

using namespace dispatch;
using namespace kinds;
using zvsim::Verdict;
using zvtest::ReadBytes;

const std::string kSerial = "ZV00000001";

class DeviceFaultsTest : public StationTest {
 protected:
  void Start(zvsim::Profile profile, const std::string& record = kSerial + " BARCODE") {
    profile.serialRecord = record;
    fixture = std::make_unique<zvsim::MemFixture>(std::move(profile));
    fixture->Attach(kPort);
    OpenFixturePort();
    fs::create_directory("MmiErrDir");
  }
  // The next handset in the fixture (the station keeps its state).
  void NextHandset(zvsim::Profile profile, const std::string& record) {
    ComPortClose(kPort);
    fixture.reset();
    profile.serialRecord = record;
    fixture = std::make_unique<zvsim::MemFixture>(std::move(profile));
    fixture->Attach(kPort);
    OpenFixturePort();
  }
  void TearDown() override {
    StationTest::TearDown();
    fixture.reset();
  }

  // Every item of the plans here, with the parameters each needs.
  static zvtest::ParamList PlanItem(const std::string& command, const std::string& timeout = "3000") {
    zvtest::ParamList p = Item(command, timeout);
    static const std::map<std::string, zvtest::ParamList> extra = {
        {"HW@INIT", {{"KeyPressTime", "500"}, {"IsTestTorch", "0"}, {"IsTestMultiLed", "0"}}},
        {"HW@LCM", {{"LcmType", "TFT"}, {"LcmFunPin", "3"}}},
        {"HW@KBD", {{"ROW", "8"}, {"COL", "8"}}},
        {"HW@BLT", {{"BltMaskVal", "0F"}}},
        {"HW@BLTEX", {{"BackGroundPin", "2"}, {"RefVoltage", "33"}}},
        {"HW@SPK", {{"IsTestSpk1", "1"}, {"IsTestSpk2", "0"}, {"IsTestSpk3", "0"}}},
    };
    auto it = extra.find(command);
    if (it != extra.end()) p.insert(p.end(), it->second.begin(), it->second.end());
    return p;
  }
  // The results of the commands dispatched in order.
  std::vector<int> RunPlan(const Texts& commands) {
    std::vector<int> results;
    for (const std::string& command : commands) results.push_back(Dispatch(PlanItem(command)));
    return results;
  }
  std::string Record(const std::string& serial = kSerial) const { return ReadBytes(RecordFile(serial)); }
  static std::string Lines(const Texts& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + zvtest::kTextLineEnd;
    return out;
  }

  std::unique_ptr<zvsim::MemFixture> fixture;
};

// ------------------------------------------------------------ late replies

TEST_F(DeviceFaultsTest, LateReplyIsNeverCreditedToTheNextRequest) {
  zvsim::Profile p;
  p.Controller("HW@LCM", Verdict::Pass().Delay(3200));  // 200 ms after its time limit
  p.Controller("HW@BLT", Verdict::Fail(1, 0, "LED dark"));
  Start(p);

  EXPECT_EQ(RunPlan({"HW@INIT", "HW@LCM", "HW@BLT", "HW@BLTEX", "HW@DEINIT"}),
            (std::vector<int>{0, TR_TIMEOUT, TR_FAIL, 0, 0}));
  EXPECT_EQ(Record(), Lines({"HW@LCM", "HW@BLT"}));
  // The late "OK" was read and dropped before HW@BLT went out, which went out
  // as soon as the owed reply was in.
  std::vector<zvsim::Exchange> log = fixture->sim().Log();
  DWORD lcmAt = 0, bltAt = 0;
  for (const zvsim::Exchange& e : log) {
    if (e.line.compare(0, 6, "HW@LCM") == 0) lcmAt = e.tick;
    if (e.line.compare(0, 7, "HW@BLT ") == 0) bltAt = e.tick;
  }
  EXPECT_GE(bltAt - lcmAt, 3200u);
  EXPECT_LE(bltAt - lcmAt, 3200u + transport::kAtPollMs);
}

TEST_F(DeviceFaultsTest, ALineThatNeverFallsQuietDelaysTheNextRequestOnlyByTheBound) {
  zvsim::Profile p;
  // A controller that keeps answering the LCM request long after it ended.
  p.Controller("HW@LCM", Verdict::Silent());
  Start(p);
  ASSERT_EQ(Dispatch(PlanItem("HW@INIT")), 0);
  for (uint32_t at = 3050; at < 12000; at += 150) fixture->line()->Send("noise ", at);
  const DWORD before = plat::GetTickCount();
  EXPECT_EQ(Dispatch(PlanItem("HW@LCM")), TR_TIMEOUT);
  EXPECT_EQ(Dispatch(PlanItem("HW@KBD")), 0);  // its own answer, amid the noise
  EXPECT_EQ(plat::GetTickCount() - before, 3000u + transport::kSettleMaxMs + 100u);
}

// ------------------------------------------------------- error records

TEST_F(DeviceFaultsTest, StrayLinesInAnErrorRecordNeverStopTheStation) {
  const struct {
    const char* what;
    std::string record;
    Texts retested;  // of the plan's LCM, KBD, SPK
  } cases[] = {
      {"a blank line after", "HW@KBD\r\n\r\n", {"HW@KBD"}},
      {"a blank first line", "\r\nHW@KBD\r\n", {"HW@KBD"}},
      // What the retest cannot follow makes it a full test.
      {"a typo", "HW@KDB\r\n", {"HW@LCM", "HW@KBD", "HW@SPK"}},
      {"the run end", "HW@KBD\r\nHW@DEINIT\r\n", {"HW@LCM", "HW@KBD", "HW@SPK"}},
      {"an item the plan no longer has", "HW@KBD\r\nHW@FM\r\n", {"HW@KBD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zvtest::ResetPlugin();
    plat::UseVirtualClock(1000);
    fs::remove_all("MmiErrDir");
    zvsim::Profile p;
    p.Handset("AT+EGMR=1,5,", Verdict::Pass());
    Start(p);
    zvtest::WriteBytes(RecordFile(kSerial), c.record);
    const Texts plan = {"HW@INIT", "HW@LCM", "HW@KBD", "HW@SPK", "HW@DEINIT"};
    fixture->sim().ClearLog();
    const std::vector<int> results = RunPlan(plan);
    Texts retested;
    for (const std::string& l : fixture->Lines(zvsim::Path::Controller))
      if (l.compare(0, 3, "HW@") == 0 && l.compare(0, 7, "HW@INIT") != 0 && l != "HW@GETVER")
        retested.push_back(l.substr(0, l.find(' ')));
    EXPECT_EQ(retested, c.retested);
    const bool unreached = std::string(c.what) == "an item the plan no longer has";
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 0})) << "the run end closes the run";
    EXPECT_FALSE(CurrentRun().retestMode);
    EXPECT_EQ(fs::exists(RecordFile(kSerial)), unreached);

    // A fresh handset with a broken display is tested, and fails.
    zvsim::Profile broken;
    broken.Controller("HW@LCM", Verdict::Fail(1, 1));
    NextHandset(broken, "ZV00000002 BARCODE");
    const size_t rowsBefore = RunRows().size();
    EXPECT_EQ(RunPlan(plan), (std::vector<int>{0, TR_FAIL, 0, 0, 0}));
    EXPECT_EQ(RunRows().size(), rowsBefore + 1);
    EXPECT_EQ(RunRows().back()[2], "1");
    EXPECT_EQ(Record("ZV00000002"), Lines({"HW@LCM"}));

    if (unreached) {
      // The handset that kept an entry the plan never reaches comes back:
      // a full test, which it passes.
      NextHandset(zvsim::Profile(), kSerial + " BARCODE");
      EXPECT_EQ(RunPlan(plan), (std::vector<int>{0, 0, 0, 0, 0}));
      EXPECT_EQ(fixture->Lines(zvsim::Path::Controller).size(), 4u) << "INIT, LCM, KBD, SPK";
      EXPECT_FALSE(fs::exists(RecordFile(kSerial)));
      EXPECT_EQ(RunRows().back()[2], "0");
    }
  }
}

// ------------------------------------------------------- failure replies

TEST_F(DeviceFaultsTest, FailureReplyIsJudgedByItsStatusBlockWhateverItsTextSays) {
  const struct {
    const char* command;
    const char* reply;
    int result;
    const char* description;  // the end of the item's result line
  } cases[] = {
      {"HW@KBD", "ERROR NO.010800010002 \"NOK\"\r\n", TR_FAIL, "ROW1 COL0 "},
      {"HW@KBD", "ERROR NO.0100 \"LOOK\"\r\n", TR_FAIL, ""},
      {"HW@KBD", "ERROR NO.0100 STUCK\r\n", TR_FAIL, ""},
      {"HW@BLT", "ERROR NO.0500 \"NOK\"\r\n", TR_PARAM_ERROR, "\"NOK\""},
      // Without a status block no field of the reply counts, its text neither.
      {"HW@MIC", "ERROR \"only text\"\r\n", TR_FAIL, ""},
      {"HW@BLT", "ERROR \"only text\"\r\n", TR_FAIL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.reply);
    zvtest::ResetPlugin();
    plat::UseVirtualClock(1000);
    zvsim::Profile p;
    p.Controller(c.command, Verdict::Raw(c.reply));
    Start(p);
    ASSERT_EQ(Dispatch(PlanItem("HW@INIT")), 0);
    messages.texts.clear();
    EXPECT_EQ(Dispatch(PlanItem(c.command)), c.result);
    ASSERT_EQ(messages.texts.size(), 2u);
    const std::string& line = messages.texts[0];
    const std::string tail = std::string("S") + std::string(10, ' ') + c.description + "\n";
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  }
}

// Replies are judged by whole lines: a failure line holding "OK" fails,
// however the reply is split over the polls and however long it is.
TEST_F(DeviceFaultsTest, FailureLinesHoldingOkFailWhateverTheirLengthOrPace) {
  auto drip = [](std::string bytes, uint32_t ms) {
    Verdict v = Verdict::Raw(std::move(bytes));
    v.dripMs = ms;
    return v;
  };
  std::string books;
  for (int i = 0; i < 120; ++i) books += "BOOK ";
  const struct {
    const char* what;
    const char* command;
    Verdict reply;
    int result;
    const char* description;
  } cases[] = {
      {"no status block, text holding OK", "HW@BLT", Verdict::Raw("ERROR \"NOK\"\r\n"), TR_FAIL, ""},
      // "OK" arrives polls before "ERROR".
      {"drip-fed", "HW@MIC", drip("\"LOOK\" ERROR NO.0100\r\n", 40), TR_FAIL, "\"LOOK\""},
      // The status block lies beyond the 511 bytes a reply area keeps.
      {"status block beyond the area", "HW@MIC", Verdict::Raw("ERROR \"" + books + "\" NO.0300\r\n"),
       TR_AT_CMD_FAIL, ""},
      {"one-digit value field", "HW@KBD", Verdict::Raw("ERROR NO.01015\r\n"), TR_FAIL, "ROW0 ROW2 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zvtest::ResetPlugin();
    plat::UseVirtualClock(1000);
    zvsim::Profile p;
    p.Controller(c.command, c.reply);
    Start(p);
    ASSERT_EQ(Dispatch(PlanItem("HW@INIT")), 0);
    messages.texts.clear();
    EXPECT_EQ(Dispatch(PlanItem(c.command)), c.result);
    ASSERT_EQ(messages.texts.size(), 2u);
    const std::string& line = messages.texts[0];
    const std::string tail = std::string("S") + std::string(10, ' ') + c.description + "\n";
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  }
}

// The operator-confirmed items' switches are judged like every reply: the
// three-colour light's by the fixture's judge, the handset's by the final
// result line.
TEST_F(DeviceFaultsTest, SwitchRefusalsHoldingOkFailTheConfirmedItems) {
  const struct {
    const char* what;
    const char* command;
    bool fixtureSwitch;
    const char* key;
    const char* reply;
  } cases[] = {
      {"light off refused, NOK", "HW@MULIT", true, "HW@KLTOFF", "ERROR NO.0100 \"NOK\"\r\n"},
      {"light off refused, STUCK", "HW@MULIT", true, "HW@KLTOFF", "ERROR NO.0100 STUCK\r\n"},
      {"light on refused, NOK", "HW@MULIT", true, "HW@KLTON", "ERROR \"NOK\"\r\n"},
      {"earphone CME NOK", "HW@EARMANUL", false, "AT^EHSET#", "\r\n+CME ERROR: NOK\r\n"},
      {"torch CME NOK", "HW@EHLED", false, "AT^EHSET#", "\r\n+CME ERROR: NOK\r\n"},
      {"earphone BOOK then ERROR", "HW@EARMANUL", false, "AT^EHSET#", "\r\nBOOK\r\n\r\nERROR\r\n"},
      {"torch BOOK then ERROR", "HW@EHLED", false, "AT^EHSET#", "\r\nBOOK\r\n\r\nERROR\r\n"},
      {"torch off: information holding OK, then ERROR", "HW@EHLED", false, "AT^EHSET!#",
       "\r\nSTATUS OK\r\n\r\nERROR\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zvtest::ResetPlugin();
    plat::UseVirtualClock(1000);
    zvsim::Profile p;
    if (c.fixtureSwitch)
      p.Controller(c.key, Verdict::Raw(c.reply));
    else
      p.Handset(c.key, Verdict::Raw(c.reply));
    Start(p);
    zvtest::OperatorAtHook hook(fixture->sim());
    ASSERT_EQ(Dispatch(PlanItem("HW@INIT")), 0);
    EXPECT_EQ(Dispatch(PlanItem(c.command)), TR_AT_CMD_FAIL);
  }
}

// A record that arrives in pieces is read whole, "BOOK" in it or not; and
// only a record read whole is written back.
TEST_F(DeviceFaultsTest, SerialRecordSplitAtAnOkInsideIsReadWholeBeforeItIsWrittenBack) {
  const std::string record = "ZV00000001 BOOK PCBA STATION7";
  Verdict split = Verdict::Raw("\r\n+EGMR: \"" + record + "\"\r\n\r\nOK\r\n");
  split.dripMs = 10;  // "BOOK" is in by the third poll, the record's end later
  zvsim::Profile p;
  p.Handset(zvsim::kSerialQuery, Verdict(split).Times(1));
  Start(p, record);
  EXPECT_EQ(RunPlan({"HW@INIT", "HW@LCM", "HW@DEINIT"}), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(State().handset.serialRecord, record + std::string(58 - record.size(), ' ') + "Y");
  const std::vector<std::string> writes = fixture->sim().RecordWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].compare(0, record.size() + 1, record + " "), 0) << writes[0];
}

// A reply is credited only to the request it answers: a switch-on answered
// 1300 ms after its request (its limit is 1000 ms) is its first attempt's
// answer, never a retry's, and the retries' own late answers are never the
// switch-off's nor the next item's.
TEST_F(DeviceFaultsTest, LateSwitchRepliesAreNeverCreditedToARetryOrTheNextCommand) {
  zvsim::Profile p;
  p.Handset("AT^EKLT=7#", Verdict::Pass().Delay(1300));
  p.Handset("AT^EKLT!", Verdict::Fail(0).Delay(1300));  // every switch-off refused
  Start(p);
  zvtest::OperatorAtHook hook(fixture->sim());
  EXPECT_EQ(RunPlan({"HW@INIT", "HW@KLT", "HW@MULIT", "HW@DEINIT"}),
            (std::vector<int>{0, TR_AT_FAIL, 0, 0}));
  EXPECT_EQ(fixture->Lines(zvsim::Path::Handset),
            (Texts{zvsim::kSerialQuery, "AT^EKLT=7#", "AT^EKLT=7#", "AT^EKLT=7#", "AT^EKLT=7#",
                   "AT^EKLT=7#", "AT+EGMR=1,5,\"" + kSerial + " BARCODE" + std::string(58 - 18, ' ') + "N\""}));
  EXPECT_TRUE(hook.Questions().size() == 1u && hook.Questions()[0].name == "three-colour-light");
  EXPECT_EQ(Record(), Lines({"HW@KLT"}));
}

// ------------------------------------------------------- configuration

TEST_F(DeviceFaultsTest, NegativeTimeLimitIsAConfigurationErrorOfEveryItem) {
  Start(zvsim::Profile());
  ASSERT_EQ(Dispatch(PlanItem("HW@INIT")), 0);
  for (const char* command : {"HW@LCM", "HW@KBD", "HW@BLT", "HW@TCH", "HW@MIC", "HW@GETID",
                              "HW@BLUTOTH", "HW@SIM", "HW@CHG", "HW@INIT"}) {
    SCOPED_TRACE(command);
    fixture->line()->ClearWritten();
    messages.texts.clear();
    const DWORD before = plat::GetTickCount();
    EXPECT_EQ(Dispatch(PlanItem(command, "-1")), TR_CONFIG_PARAM);
    EXPECT_EQ(fixture->line()->Written(), "") << "nothing is sent";
    EXPECT_EQ(plat::GetTickCount() - before, 0u);
    ASSERT_EQ(messages.texts.size(), 2u);
    EXPECT_NE(messages.texts[0].find("Timeout is negative"), std::string::npos);
  }
}

TEST_F(DeviceFaultsTest, OverLongPortParameterIsAConfigurationError) {
  std::shared_ptr<plat::MemLine> controllerLine = plat::RegisterMemPort(5);
  std::shared_ptr<plat::MemLine> handsetLine = plat::RegisterMemPort(8);
  const std::string tooLong = "COM5" + std::string(130, ' ');
  zvtest::Messages said;
  EXPECT_EQ(ComPortOpen_Ex(zvtest::ItemBlock({{"SerialPort", tooLong}, {"SerialPortMobile", "COM8"},
                                              {"Baudrate", "115200"}})
                               .c_str(),
                           &zvtest::Messages::Collect, &said),
            -1);
  EXPECT_EQ(said.texts, Texts{"Error to config serial port!"});
  EXPECT_FALSE(handsetLine->IsOpen());
  EXPECT_FALSE(controllerLine->IsOpen());
  EXPECT_EQ(transport::HandsetPort(), transport::kDefaultPortNumber);

  // The handset port alone, too long: refused as well.
  said.texts.clear();
  EXPECT_EQ(ComPortOpen_Ex(
                zvtest::ItemBlock({{"SerialPortMobile", "COM8" + std::string(130, '0')}, {"Baudrate", "9600"}})
                    .c_str(),
                &zvtest::Messages::Collect, &said),
            -1);
  EXPECT_EQ(said.texts, Texts{"Error to config serial port!"});
  EXPECT_FALSE(handsetLine->IsOpen());
}

TEST_F(DeviceFaultsTest, OverLongOptionalFixtureParameterIsAConfigurationError) {
  const std::string tooLong(130, '1');
  const struct {
    const char* command;
    const char* param;
  } cases[] = {{"HW@KBD", "RowMaskVal"},   {"HW@KBD", "ColMaskVal"},   {"HW@EARPHONE", "ConnectType"},
               {"HW@INIT", "IsTestRunLed"}, {"HW@INIT", "IsHaveCharge"}};
  Start(zvsim::Profile());
  ASSERT_EQ(Dispatch(PlanItem("HW@INIT")), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param);
    zvtest::ParamList item = PlanItem(c.command);
    item.push_back({c.param, tooLong});
    fixture->line()->ClearWritten();
    EXPECT_EQ(Dispatch(item), TR_CONFIG_PARAM);
    EXPECT_EQ(fixture->line()->Written(), "") << "nothing is sent";
  }
}

// ------------------------------------------------ serial numbers and files

TEST_F(DeviceFaultsTest, SerialQueryAnsweredWithoutARecordGivesNoSerialNumber) {
  zvsim::Profile p;
  p.Handset(zvsim::kSerialQuery, Verdict::Raw("\r\nOK\r\n"));
  Start(p);
  EXPECT_EQ(RunPlan({"HW@INIT", "HW@LCM", "HW@DEINIT"}), (std::vector<int>{TR_AT_FAIL, 0, -1}));
  EXPECT_EQ(State().handset.serialNumber, "");
  EXPECT_TRUE(fixture->sim().RecordWrites().empty()) << "nothing is written back";
  EXPECT_EQ(std::distance(fs::directory_iterator("MmiErrDir"), fs::directory_iterator()), 0);
  const std::vector<zvtest::DbRow> rows = RunRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "") << "the run is uploaded without a serial number";
  EXPECT_EQ(rows[0][2], "1");
}

// Every line of the run log is one entry: it starts with a time stamp.
void ExpectOneEntryPerLine(const std::string& log) {
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The result line ends in a line feed of its own: an empty line follows.
    if (!line.empty()) {
      EXPECT_EQ(line.substr(0, 3), "[20") << line;
      EXPECT_NE(line.find("]------> "), std::string::npos) << line;
      EXPECT_EQ(line.find("FORGED"), line.rfind("FORGED")) << line;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

TEST_F(DeviceFaultsTest, DeviceTextNeverWritesALineOfItsOwnIntoTheRunLog) {
  zvsim::Profile p;
  p.Controller("HW@MIC", Verdict::Raw("ERROR NO.0100 \"low\n[2020-1-1 0:0:0]------> FORGED\"\r\n"));
  Start(p, "ZV00000001\n[2020-1-1 0:0:0]------> FORGED PASS");
  EXPECT_EQ(RunPlan({"HW@INIT", "HW@MIC", "HW@DEINIT"}), (std::vector<int>{0, TR_FAIL, -1}));
  const std::string log = ReadBytes("Tolvaren_Window1.log");
  EXPECT_NE(log.find("SN: ZV00000001\\n[2020-1-1 ="), std::string::npos) << log;
  EXPECT_NE(log.find("\"low\\n[2020-1-1 0:0:0]------> FORGED\""), std::string::npos) << log;
  ExpectOneEntryPerLine(log);
}

TEST_F(DeviceFaultsTest, RefusedSerialNumberIsLoggedOnALineOfItsOwn) {
  Start(zvsim::Profile(), "ZV:0001 BARCODE");
  ASSERT_EQ(Dispatch(PlanItem("HW@INIT")), 0);
  const std::string said = "Error record skipped: SN is not a valid file name!";
  EXPECT_NE(std::find(messages.texts.begin(), messages.texts.end(), said + "\r\n"),
            messages.texts.end());
  const std::string log = ReadBytes("Tolvaren_Window1.log");
  const size_t at = log.find(said);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string next = std::string(zvtest::kTextLineEnd) + "[";
  EXPECT_EQ(log.substr(at + said.size(), next.size()), next) << "one line end, then the next entry";
}

TEST_F(DeviceFaultsTest, SerialNumberTooLongForItsRecordFileIsRefusedAloud) {
  const std::string said = "Error record skipped: SN is not a valid file name!\r\n";
  const struct {
    size_t length;
    bool filed;
  } cases[] = {{248, true}, {249, false}, {250, false}, {300, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    zvtest::ResetPlugin();
    plat::UseVirtualClock(1000);
    messages.texts.clear();
    const std::string serial = "ZV" + std::string(c.length - 2, '7');
    zvsim::Profile p;
    p.Controller("HW@KBD", Verdict::Fail(1, 2));
    Start(p, serial + " BARCODE");
    EXPECT_EQ(RunPlan({"HW@INIT", "HW@KBD", "HW@DEINIT"}), (std::vector<int>{0, TR_FAIL, 0}));
    const bool refused =
        std::find(messages.texts.begin(), messages.texts.end(), said) != messages.texts.end();
    EXPECT_EQ(refused, !c.filed);
    std::error_code ec;
    const bool notSaved =
        std::find_if(messages.texts.begin(), messages.texts.end(), [&serial](const std::string& m) {
          return m.rfind("Error record not saved: MmiErrDir\\" + serial, 0) == 0;
        }) != messages.texts.end();
    // The run end says why the failed handset has no record, on screen and in the log.
    const std::string tooLong = "Error record not saved: the SN is " + std::to_string(c.length) +
                                " bytes long, a record name at most 248";
    EXPECT_EQ(std::find(messages.texts.begin(), messages.texts.end(), tooLong + "\r\n") != messages.texts.end(),
              !c.filed);
    EXPECT_EQ(ReadBytes("Tolvaren_Window1.log").find(tooLong + zvtest::kTextLineEnd) != std::string::npos,
              !c.filed);
#if defined(_WIN32)
    // The system's path limit may refuse the name inside the station's
    // folder: then the run says so.
    EXPECT_EQ(fs::exists(RecordFile(serial), ec) || notSaved, c.filed);
#else
    EXPECT_EQ(fs::exists(RecordFile(serial), ec), c.filed);
    EXPECT_FALSE(notSaved);
    if (c.filed) {
      EXPECT_EQ(Record(serial), Lines({"HW@KBD"}));
    }
#endif
    EXPECT_EQ(std::distance(fs::directory_iterator("MmiErrDir"), fs::directory_iterator()),
              c.filed && !notSaved ? 1 : 0)
        << "nothing else is left in the folder: "
        << (fs::directory_iterator("MmiErrDir") == fs::directory_iterator()
                ? std::string()
                : std::to_string(fs::directory_iterator("MmiErrDir")->path().filename().string().size()) +
                      " " + fs::directory_iterator("MmiErrDir")->path().filename().string().substr(240));
    fs::remove_all("MmiErrDir");
  }
}

TEST_F(DeviceFaultsTest, ARecordThatCannotBeSavedIsReported) {
  zvsim::Profile p;
  p.Controller("HW@KBD", Verdict::Fail(1, 2));
  Start(p);
  // Something that is no file stands where the save writes first.
  fs::create_directory(fs::path("MmiErrDir") / (kSerial + ".saving"));
  EXPECT_EQ(RunPlan({"HW@INIT", "HW@KBD", "HW@DEINIT"}), (std::vector<int>{0, TR_FAIL, 0}));
  // With the reason: the file the save writes first cannot be made.
  const std::string said = "Error record not saved: MmiErrDir\\" + kSerial + ".saving cannot be created: ";
  const auto shown = std::find_if(messages.texts.begin(), messages.texts.end(),
                                  [&said](const std::string& m) { return m.rfind(said, 0) == 0; });
  ASSERT_NE(shown, messages.texts.end());
  EXPECT_GT(shown->size(), said.size() + 2) << "a reason follows: " << *shown;
  EXPECT_NE(ReadBytes("Tolvaren_Window1.log").find(shown->substr(0, shown->size() - 2) + zvtest::kTextLineEnd),
            std::string::npos);
  EXPECT_FALSE(fs::exists(RecordFile(kSerial)));
  EXPECT_EQ(fixture->sim().RecordWrites().back().substr(58, 1), "N") << "the handset still fails";
}

TEST_F(DeviceFaultsTest, WhatACrashedSaveLeftBesideTheRecordIsRemoved) {
  Start(zvsim::Profile());
  zvtest::WriteBytes(fs::path("MmiErrDir") / (kSerial + ".saving"), "HW@K");
  EXPECT_EQ(RunPlan({"HW@INIT", "HW@LCM", "HW@DEINIT"}), (std::vector<int>{0, 0, 0}));
  EXPECT_FALSE(fs::exists(fs::path("MmiErrDir") / (kSerial + ".saving")));
}

// The start clears what crashed saves left beside any handset's record,
// not only the next handset's; a save under way (of another station on the
// same folder) and what is no file are left alone.
TEST_F(DeviceFaultsTest, WhatCrashedSavesLeftIsRemovedAtTheStart) {
  Start(zvsim::Profile());
  const fs::path folder = "MmiErrDir";
  zvtest::WriteBytes(folder / "ZV00000077.saving", "HW@K");
  zvtest::WriteBytes(folder / "ZV00000078.saving", "");
  zvtest::WriteBytes(folder / "ZV00000077", "HW@KBD\n");
  fs::create_directory(folder / "ZV00000079.saving");
  FILE* underWay = plat::OpenFileForSave("MmiErrDir\\ZV00000080.saving");
  ASSERT_NE(underWay, nullptr);
  std::fputs("HW@LCM\n", underWay);

  ASSERT_EQ(Dispatch(PlanItem("HW@LCM")), 0);  // the first call: the set-up
  EXPECT_FALSE(fs::exists(folder / "ZV00000077.saving"));
  EXPECT_FALSE(fs::exists(folder / "ZV00000078.saving"));
  EXPECT_EQ(ReadBytes(folder / "ZV00000077"), "HW@KBD\n") << "records stay";
  EXPECT_TRUE(fs::is_directory(folder / "ZV00000079.saving"));
  EXPECT_TRUE(fs::exists(folder / "ZV00000080.saving")) << "a save under way is no leftover";
  std::fclose(underWay);
  // Once its writer is gone it is a leftover like any other.
  EXPECT_TRUE(plat::RemoveUnlessBeingWritten("MmiErrDir\\ZV00000080.saving"));
  EXPECT_FALSE(fs::exists(folder / "ZV00000080.saving"));
}

TEST_F(DeviceFaultsTest, GbkNamesAreReadByCharacters) {
#if defined(_WIN32)
  // Windows reads the plug-in's narrow names in its own code page; only a
  // Chinese system (936, the station's) holds these as the GBK they are.
  if (GetACP() != 936) GTEST_SKIP() << "the system code page is " << GetACP() << ", not 936";
#endif
  // 遼 is DF 7C and 癨 B1 5C in GBK: their trail bytes equal '|' and '\\'.
  const std::string window = "3遼";
  ASSERT_EQ(window, "3\xDF\x7C");
  const std::string serial = "ZV\xB1\x5C" "01";
  zvsim::Profile p;
  p.Controller("HW@KBD", Verdict::Fail(1, 2));
  p.deviceId = "FX\xDF\x7C";
  Start(p, serial + " BARCODE");
  // Through the plug-in's own file layer, which takes the names as the GBK
  // bytes they are (the C++ library would split them at their 0x5C).
  const std::string hostDir = stationDir.string() + "\\\xB1\x5C";
  const bool made = plat::CreateDirectoryA(hostDir.c_str(), nullptr);
#if defined(_WIN32)
  // Wine keeps Chinese names only where the host's own locale can hold them.
  if (!made) GTEST_SKIP() << "this system's file names cannot hold GBK characters";
#endif
  ASSERT_TRUE(made);
  plat::SetHostExecutablePath((hostDir + "\\zv-station.exe").c_str());
  auto isFile = [](const std::string& path) {
    const DWORD a = plat::GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
  };

  for (const char* command : {"HW@INIT", "HW@KBD", "HW@GETID", "HW@DEINIT"}) {
    zvtest::ParamList item = PlanItem(command);
    for (auto& [name, value] : item)
      if (name == "Window") value = window;
    Dispatch(item);
  }
  for (const std::string& m : messages.texts) EXPECT_EQ(m.find("unusable"), std::string::npos) << m;
  EXPECT_TRUE(isFile("Tolvaren_Window" + window + ".log"));
  EXPECT_TRUE(isFile("MmiErrDir\\" + serial));
  std::string record;
  if (FILE* f = plat::OpenFile("MmiErrDir\\" + serial, "rb")) {
    char chunk[64];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) record.append(chunk, got);
    std::fclose(f);
  }
  EXPECT_EQ(record, Lines({"HW@KBD"}));
  EXPECT_TRUE(isFile(hostDir + "\\MmiDeviceId\\Window3_FX\xDF\x7C"));
}

}  // namespace
}  // namespace lctest
