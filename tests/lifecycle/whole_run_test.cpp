// Whole handset runs from "HW@INIT" to "HW@DEINIT" through AT_MMI_TEST,
// with the real items of the plan against the simulated fixture and handset:
// what each device received, the error record, the uploads, the mark.
#include <gtest/gtest.h>

#include <algorithm>

#include "dispatch/run_state.h"
#include "lifecycle_bench.h"
#include "mem_fixture.h"

namespace lctest {
namespace {

using namespace dispatch;
using zvtest::DbRow;
using zvtest::ReadBytes;

const std::string kSerial = "ZV00000001";
const std::string kRecord = kSerial + " BARCODE";

class WholeRunTest : public StationTest {
 protected:
  void Start(zvsim::Profile profile) {
    profile.serialRecord = kRecord;
    fixture = std::make_unique<zvsim::MemFixture>(std::move(profile));
    fixture->Attach(kPort);
    OpenFixturePort();
    fs::create_directory("MmiErrDir");
  }
  void TearDown() override {
    StationTest::TearDown();
    fixture.reset();
  }

  // The station's plan for one handset, each item as the plan file holds it.
  Texts RunPlan() {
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
  Texts ControllerWords() const {
    Texts words;
    for (const std::string& l : fixture->Lines(zvsim::Path::Controller))
      words.push_back(l.substr(0, l.find(' ')));
    return words;
  }
  static std::string Marked(char flag) { return kRecord + std::string(58 - kRecord.size(), ' ') + flag; }

  std::unique_ptr<zvsim::MemFixture> fixture;
};

TEST_F(WholeRunTest, FailingHandsetThenItsRetestThatPasses) {
  zvsim::Profile profile;
  profile.Controller("HW@KBD", zvsim::Verdict::Fail(1, 0x00010002, "ROW1 COL0").Times(1));
  Start(profile);

  // First run: the keypad fails.
  EXPECT_EQ(RunPlan(), (Texts{"0", "0", "1", "0", "0"}));
  EXPECT_EQ(ControllerWords(), (Texts{"INVALID_CMD", "HW@GETVER", "HW@INIT", "HW@LCM", "HW@KBD",
                                      "HW@GETID"}));
  EXPECT_EQ(fixture->Lines(zvsim::Path::Handset),
            (Texts{"AT+EGMR=0, 5", "AT+EGMR=1,5,\"" + Marked('N') + "\""}));
  EXPECT_EQ(fixture->HandsetRecord(), Marked('N'));
  EXPECT_EQ(ReadBytes(RecordFile(kSerial)), std::string("HW@KBD") + zvtest::kTextLineEnd);
  std::vector<DbRow> rows = RunRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], kSerial);
  EXPECT_EQ(rows[0][2], "1");
  const std::string summaryHead = "HardVersion=|ERRCODE=键盘|ERRMSG=键盘:[";
  EXPECT_EQ(rows[0][4].value_or("").substr(0, summaryHead.size()), summaryHead);
  EXPECT_NE(ReadBytes("Tolvaren_Window1.log").find("SN: " + kSerial + " ="), std::string::npos);
  EXPECT_TRUE(fs::exists(stationDir / "MmiDeviceId" / "Window1_FX0001"));

  // The same handset again: it reads its marked record, retests the keypad
  // alone, passes, loses its error record and is marked Y.
  EXPECT_EQ(RunPlan(), (Texts{"0", "0", "0", "0", "0"}));
  EXPECT_EQ(SerialRecord(), Marked('Y'));
  EXPECT_EQ(SerialNumber(), kSerial);
  EXPECT_EQ(ControllerWords(), (Texts{"HW@INIT", "HW@KBD"}));
  EXPECT_EQ(fixture->HandsetRecord(), Marked('Y'));
  EXPECT_FALSE(fs::exists(RecordFile(kSerial)));
  rows = RunRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (DbRow{"6", kSerial, "0", rows[1][3], "", "0", "1"}));
  EXPECT_EQ(messages.texts.back(), "写SN成功！");
}

TEST_F(WholeRunTest, PassingHandsetAfterAFixtureThatWasNotReady) {
  zvsim::Profile profile;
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

}  // namespace
}  // namespace lctest
