// Whole handset runs through AT_MMI_TEST against a fixture and a handset that
// misbehave: late and misleading replies, odd serial records, stray lines in
// an error record. What the station concludes must never be a pass that the
// devices did not give, and the station must keep testing.
#include <gtest/gtest.h>

#include <map>

#include "dispatch/run_state.h"
#include "lifecycle_bench.h"
#include "mem_fixture.h"

namespace lctest {
namespace {

using namespace dispatch;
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
  // The late "OK" was read and dropped before HW@BLT went out.
  std::vector<zvsim::Exchange> log = fixture->sim().Log();
  DWORD lcmAt = 0, bltAt = 0;
  for (const zvsim::Exchange& e : log) {
    if (e.line.compare(0, 6, "HW@LCM") == 0) lcmAt = e.tick;
    if (e.line.compare(0, 7, "HW@BLT ") == 0) bltAt = e.tick;
  }
  EXPECT_GE(bltAt - lcmAt, 3200u + transport::kSettleQuietMs);
  EXPECT_LE(bltAt - lcmAt, 3000u + transport::kSettleMaxMs + 100u);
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

}  // namespace
}  // namespace lctest
