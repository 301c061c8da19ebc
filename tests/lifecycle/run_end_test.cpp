// The run end procedure of "HW@DEINIT" through AT_MMI_TEST, after a real
// session start item: the run summary upload, the error record, the retest
// of the next run, and the pass or fail mark written back into the handset's
// serial record, with the safe forms for texts a handset must not steer.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include "dispatch/plugin_state.h"
#include "lifecycle_fixture.h"
#include "transport/command_transaction.h"

namespace lctest {
namespace {

using namespace dispatch;
using namespace kinds;
using zvtest::DbRow;
using zvtest::ReadBytes;
using zvtest::WriteBytes;

// The measured items of a run are stand-ins that end as a test tells them.
std::map<std::string, std::deque<int>> planned;
Texts ran;

TestResult PlannedItem(ItemContext&, CTestArgs& args, std::string& text) {
  ran.push_back(args.command);
  int result = 0;
  std::deque<int>& queue = planned[args.command];
  if (!queue.empty()) {
    result = queue.front();
    queue.pop_front();
  }
  if (result) text = "bad " + args.command.substr(3);
  return static_cast<TestResult>(result);
}

const char kWritten[] = "写SN成功！";
const char kWriteFailed[] = "写SN失败！";
const std::string kWrite = "AT+EGMR=1,5,\"";

class RunEndTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    planned.clear();
    ran.clear();
    for (int id : {0, 2, 4}) OverrideHandler(id, PlannedItem);  // HW@LCM, HW@KBD, HW@SPK
    fs::create_directory("MmiErrDir");
  }

  // One handset's run: the session start item, the items (each passing
  // unless planned otherwise), the run end item's result.
  int Run(const Texts& items, DWORD itemMs = 0) {
    EXPECT_EQ(Dispatch(Init()), TR_OK);
    for (const std::string& item : items) {
      Dispatch(item);
      plat::Sleep(itemMs);
    }
    return Dispatch("HW@DEINIT");
  }
  Texts RecordWrites() const {
    Texts writes;
    for (const Exchange& s : Sent(kWrite)) {
      EXPECT_EQ(s.path, Path::Handset) << "the record goes to the handset";
      writes.push_back(s.line.substr(kWrite.size()));
    }
    return writes;
  }
  std::string LastMessage() const { return messages.texts.empty() ? "" : messages.texts.back(); }
  static std::string Marked(const std::string& record, char flag) {
    std::string r = record;
    if (r.size() < 58) r.append(58 - r.size(), ' ');
    if (r.size() == 58) r += flag; else r[58] = flag;
    return r;
  }
  static std::string Lines(const Texts& lines) {
    std::string bytes;
    for (const std::string& l : lines) bytes += l + zvtest::kTextLineEnd;
    return bytes;
  }
};

TEST(SerialRecordMark, TakesByte58) {
  struct Case {
    std::string record;
    bool failed;
    std::string marked;
  };
  const std::string r58(58, 'r'), r70(70, 'r');
  const Case cases[] = {
      {"", false, std::string(58, ' ') + "Y"},
      {"SN0001 20240501 PASS", false, "SN0001 20240501 PASS" + std::string(38, ' ') + "Y"},
      {std::string(57, 'r'), true, std::string(57, 'r') + " N"},
      {r58, true, r58 + "N"},
      {r58 + "Y", true, r58 + "N"},
      {r70, false, r58 + "Y" + std::string(11, 'r')},
  };
  for (const Case& c : cases) {
    std::string record = c.record;
    MarkSerialRecord(record, c.failed);
    EXPECT_EQ(record, c.marked) << c.record;
  }
}

TEST_F(RunEndTest, PassingHandsetRemovesItsRecordUploadsAndIsMarkedY) {
  WriteBytes(RecordFile("SN0001"), "");  // an empty record retests nothing
  ASSERT_EQ(Dispatch(Init()), TR_OK);
  const DWORD runStart = CurrentRun().runStart;
  Dispatch("HW@LCM");
  Dispatch("HW@KBD");
  plat::Sleep(12990 - (plat::GetTickCount() - runStart));  // whole seconds, cut
  messages.texts.clear();

  EXPECT_EQ(Dispatch("HW@DEINIT"), 0);
  EXPECT_EQ(ran, (Texts{"HW@LCM", "HW@KBD"}));
  EXPECT_FALSE(fs::exists(RecordFile("SN0001")));
  EXPECT_EQ(RunRows(), (std::vector<DbRow>{{"6", "SN0001", "0", "12", "", "0", "1"}}));
  const std::string marked = "SN0001 20240501 PASS" + std::string(38, ' ') + "Y";
  EXPECT_EQ(RecordWrites(), Texts{marked + "\""});
  EXPECT_EQ(fixture.HandsetRecord(), marked);
  EXPECT_EQ(State().handset.serialRecord, marked);
  EXPECT_EQ(messages.texts, Texts{kWritten}) << "no result line for the run end item";
  EXPECT_FALSE(line->RtsOn()) << "the path is left towards the handset";
  EXPECT_TRUE(CurrentRun().failed.empty());
}

TEST_F(RunEndTest, FailingHandsetIsRecordedRetestedInItsNextRunAndMarkedN) {
  planned["HW@KBD"] = {TR_FAIL};
  planned["HW@SPK"] = {TR_TIMEOUT};
  ASSERT_EQ(Dispatch(Init()), TR_OK);
  Dispatch("HW@LCM");
  Dispatch("HW@KBD");
  Dispatch("HW@SPK");
  const std::string errors = CurrentRun().runErrorText;
  EXPECT_EQ(errors, "键盘:[0.00S]bad KBD;Speaker:[0.00S]bad SPK;");
  EXPECT_EQ(Dispatch("HW@DEINIT"), 0);
  EXPECT_EQ(ReadBytes(RecordFile("SN0001")), Lines({"HW@KBD", "HW@SPK"}));
  std::vector<DbRow> rows = RunRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "SN0001");
  EXPECT_EQ(rows[0][2], "1");
  EXPECT_EQ(rows[0][4], "HardVersion=|ERRCODE=键盘|ERRMSG=" + errors);
  const std::string first = "SN0001 20240501 PASS" + std::string(38, ' ') + "N";
  EXPECT_EQ(RecordWrites(), Texts{first + "\""});
  EXPECT_TRUE(CurrentRun().failed.empty());

  // The same handset again, its record now marked: only the recorded items
  // run; the speaker fails once more.
  ran.clear();
  ForgetLines();
  planned["HW@SPK"] = {TR_FAIL};
  ASSERT_EQ(Dispatch(Init()), TR_OK);
  EXPECT_EQ(State().handset.serialNumber, "SN0001");
  EXPECT_TRUE(CurrentRun().retestMode);
  EXPECT_EQ(Dispatch("HW@LCM"), 0);
  Dispatch("HW@KBD");
  Dispatch("HW@SPK");
  EXPECT_EQ(Dispatch("HW@DEINIT"), 0);
  EXPECT_EQ(ran, (Texts{"HW@KBD", "HW@SPK"}));
  EXPECT_EQ(ReadBytes(RecordFile("SN0001")), Lines({"HW@SPK"}));
  EXPECT_EQ(RecordWrites(), Texts{first + "\""}) << "the flag stays at byte 58";
  EXPECT_FALSE(CurrentRun().retestMode);
  EXPECT_TRUE(CurrentRun().retest.empty());

  // And once more: the speaker passes, the record goes, the mark turns Y.
  ran.clear();
  ForgetLines();
  ASSERT_EQ(Dispatch(Init()), TR_OK);
  Dispatch("HW@KBD");
  Dispatch("HW@SPK");
  EXPECT_EQ(Dispatch("HW@DEINIT"), 0);
  EXPECT_EQ(ran, Texts{"HW@SPK"});
  EXPECT_FALSE(fs::exists(RecordFile("SN0001")));
  EXPECT_EQ(RecordWrites(), Texts{Marked(first, 'Y') + "\""});
  EXPECT_EQ(RunRows().size(), 3u);
  EXPECT_EQ(RunRows()[2][2], "0");
}

TEST_F(RunEndTest, RecordedItemsNotReachedFailTheRunAndTheNextRunIsAFullTest) {
  zvtest::WriteBytes(RecordFile("SN0001"), "HW@KBD\r\nHW@SPK\r\n");
  ASSERT_EQ(Dispatch(Init()), TR_OK);
  ASSERT_EQ(CurrentRun().retest, (Texts{"HW@KBD", "HW@SPK"}));
  // A retest that passes the keypad but never reaches the speaker (the plan
  // no longer has it): the handset is not passed on a test it did not take.
  Dispatch("HW@KBD");
  EXPECT_EQ(Dispatch("HW@DEINIT"), 0);
  EXPECT_TRUE(CurrentRun().retest.empty());
  EXPECT_FALSE(CurrentRun().retestMode);
  EXPECT_EQ(ReadBytes(RecordFile("SN0001")), Lines({"HW@INIT", "HW@SPK"}));
  ASSERT_FALSE(RecordWrites().empty());
  EXPECT_EQ(RecordWrites().back().substr(58, 1), "N");
  EXPECT_EQ(RunRows().back()[2], "1");
  EXPECT_EQ(RunRows().back()[4].value_or("").substr(0, 30), "HardVersion=|ERRCODE=Speaker|E");

  // Its next run tests everything; passing it all, the handset passes and
  // loses its record: the choice converges.
  ran.clear();
  EXPECT_EQ(Run({"HW@LCM", "HW@KBD"}), 0);
  EXPECT_EQ(ran, (Texts{"HW@LCM", "HW@KBD"}));
  EXPECT_FALSE(fs::exists(RecordFile("SN0001")));
  EXPECT_EQ(RecordWrites().back().substr(58, 1), "Y");

  // The next run of another handset tests everything.
  fixture.sim().SetHandsetRecord("SN0002");
  ran.clear();
  EXPECT_EQ(Run({"HW@LCM", "HW@KBD", "HW@SPK"}), 0);
  EXPECT_EQ(ran, (Texts{"HW@LCM", "HW@KBD", "HW@SPK"}));
}

TEST_F(RunEndTest, TimesHoldAcrossTheWrapOfTheTickCount) {
  plat::UseVirtualClock(0xFFFFFFFFu - 2500);
  // The handset answers its fourth query, 4500 ms into the window that the
  // wrap cuts in two (each query after a time-out lets the line settle); the
  // run lasts 10.5 s across it.
  HandsetReplies(zvsim::kSerialQuery, Repeated(3, Verdict::Silent()));
  ASSERT_EQ(Dispatch(Init()), TR_OK);
  EXPECT_EQ(Sent("AT+EGMR=0, 5").size(), 4u);
  EXPECT_EQ(Sent("HW@INIT").size(), 1u) << "all in the first pass";
  plat::Sleep(10500 - (plat::GetTickCount() - CurrentRun().runStart));
  EXPECT_LT(plat::GetTickCount(), 20000u) << "the tick count has wrapped";
  EXPECT_EQ(Dispatch("HW@DEINIT"), 0);
  EXPECT_EQ(RunRows().back()[3], "10");
}

TEST_F(RunEndTest, TwoRunEndItemsInARow) {
  planned["HW@KBD"] = {TR_FAIL};
  EXPECT_EQ(Run({"HW@KBD"}), 0);
  EXPECT_TRUE(fs::exists(RecordFile("SN0001")));
  EXPECT_EQ(Dispatch("HW@DEINIT"), 0);
  EXPECT_FALSE(fs::exists(RecordFile("SN0001"))) << "the second finds no failure";
  const std::string record = "SN0001 20240501 PASS" + std::string(38, ' ');
  EXPECT_EQ(RecordWrites(), (Texts{record + "N\"", record + "Y\""}));
  std::vector<DbRow> rows = RunRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][2], "0");
  EXPECT_EQ(rows[1][4], "");
}

TEST_F(RunEndTest, FirstFailedCommandOutsideTheCatalogueEndsTheRunsRetest) {
  ASSERT_EQ(Dispatch(Init()), TR_OK);
  CurrentRun().failed = {"HW@NOPE", "HW@KBD"};
  CurrentRun().retest = {"HW@SPK"};
  CurrentRun().retestMode = true;
  messages.texts.clear();
  ForgetLines();
  EXPECT_EQ(Dispatch("HW@DEINIT"), -1);
  EXPECT_EQ(messages.texts, Texts{"Could not find this command\r\n"});
  // Nothing is filed or written, but the next handset is not held back.
  EXPECT_TRUE(CurrentRun().failed.empty());
  EXPECT_TRUE(CurrentRun().retest.empty());
  EXPECT_FALSE(CurrentRun().retestMode);
  EXPECT_TRUE(RunRows().empty());
  EXPECT_FALSE(fs::exists(RecordFile("SN0001")));
  EXPECT_TRUE(HandsetLines().empty());
}

TEST_F(RunEndTest, WithoutASerialRecordTheRunIsUploadedButNothingIsWritten) {
  Dispatch("HW@LCM");  // the set-up; no session start item since load
  plat::Sleep(3000);
  ForgetLines();
  messages.texts.clear();
  EXPECT_EQ(Dispatch("HW@DEINIT"), -1);
  EXPECT_EQ(messages.texts, Texts{"Get SN failed!"});
  EXPECT_EQ(RunRows(), (std::vector<DbRow>{{"6", "", "0", "4", "", "0", "1"}}));
  EXPECT_TRUE(HandsetLines().empty());
  EXPECT_TRUE(fs::is_empty("MmiErrDir"));
}

TEST_F(RunEndTest, RecordWriteIsTriedFiveTimes) {
  const Verdict refused = Said("\r\nERROR\r\n");
  struct Case {
    Verdicts answers;
    int result;
    const char* message;
    size_t writes;
    DWORD apart;  // between two attempts
  };
  const Case cases[] = {
      {{refused, refused}, 0, kWritten, 3, 100 + 200},
      {Repeated(5, refused), -1, kWriteFailed, 5, 100 + 200},
      // After a time-out the retry also waits for the line to settle.
      {Repeated(5, Verdict::Silent()), -1, kWriteFailed, 5, 1000 + transport::kSettleQuietMs},
  };
  for (const Case& c : cases) {
    ForgetLines();
    HandsetReplies("AT+EGMR=1,5,", c.answers);
    EXPECT_EQ(Run({}), c.result) << c.message;
    EXPECT_EQ(LastMessage(), c.message);
    std::vector<Exchange> writes = Sent(kWrite);
    ASSERT_EQ(writes.size(), c.writes);
    for (size_t i = 1; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].line, writes[0].line);
      EXPECT_EQ(writes[i].tick - writes[i - 1].tick, c.apart);
    }
  }
}

TEST_F(RunEndTest, SerialRecordThatWouldBreakTheWriteCommandIsNotWrittenBack) {
  const std::string refused =
      "SN record holds a quote or a line end: not written back to the handset!\r\n";
  struct Case {
    std::string reply;   // to the serial query
    std::string record;  // what the session start item took
  };
  const Case cases[] = {
      {"+EGMR: \"SN9 A\"B\"\r\nOK\r\n", "SN9 A\"B"},
      {"+EGMR: \"SN9 A\r\nB\"\r\nOK\r\n", "SN9 A\r\nB"},
      {"+EGMR: \"SN9 A\rB\"\r\nOK\r\n", "SN9 A\rB"},
      {"+EGMR: \"SN9 A\nAT+EGMR=1,5,\"X\"\r\nOK\r\n", "SN9 A\nAT+EGMR=1,5,\"X"},
  };
  for (const Case& c : cases) {
    ForgetLines();
    messages.texts.clear();
    HandsetReplies(zvsim::kSerialQuery, {Said(c.reply)});
    planned["HW@KBD"] = {TR_FAIL};
    EXPECT_EQ(Run({"HW@KBD"}), -1);
    EXPECT_EQ(State().handset.serialRecord, c.record) << "left unmarked";
    EXPECT_EQ(LastMessage(), refused);
    EXPECT_TRUE(Sent(kWrite).empty());
    EXPECT_EQ(HandsetLines(), Texts{"AT+EGMR=0, 5"}) << "nothing but the query";
    EXPECT_EQ(ReadBytes(RecordFile("SN9")), Lines({"HW@KBD"})) << "the run is still filed";
    EXPECT_EQ(RunRows().back()[1], "SN9");
  }
}

TEST_F(RunEndTest, SerialNumberThatWouldLeaveTheRecordFolderFilesNothing) {
  for (const char* sn : {"..\\outside", "../outside", "MmiErrDir\\..\\..\\outside", "C:outside",
                         "..", "CON", "a|b"}) {
    SCOPED_TRACE(sn);
    ForgetLines();
    fixture.sim().SetHandsetRecord(std::string(sn) + " 20240501");
    planned["HW@KBD"] = {TR_FAIL};
    EXPECT_EQ(Run({"HW@KBD"}), 0);
    EXPECT_EQ(State().handset.serialNumber, sn);
    EXPECT_TRUE(fs::is_empty("MmiErrDir"));
    EXPECT_FALSE(fs::exists("outside"));
    EXPECT_FALSE(fs::exists(dir->path().parent_path() / "outside"));
    // The handset's own record is safe to write back.
    EXPECT_EQ(RecordWrites(), Texts{Marked(std::string(sn) + " 20240501", 'N') + "\""});
    EXPECT_EQ(RunRows().back()[1], sn);
  }
}

// A folder where the handset's record belongs: a failed run cannot file
// its record, a passed one cannot remove the old one. Both say so, with the
// reason, on screen and in the run log.
TEST_F(RunEndTest, ARecordThatCannotBeFiledOrRemovedIsReportedWithTheReason) {
  struct Case {
    bool fails;
    std::string said;
  };
  const Case cases[] = {
      {true, "Error record not saved: MmiErrDir\\SN0001 is a folder"},
      {false, "Error record not removed: MmiErrDir\\SN0001 is still there (a folder, or not ours to delete)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    fs::create_directories(RecordFile("SN0001") / "inside");
    messages.texts.clear();
    if (c.fails) planned["HW@KBD"] = {TR_FAIL};
    EXPECT_EQ(Run({"HW@KBD"}), 0);
    EXPECT_NE(std::find(messages.texts.begin(), messages.texts.end(), c.said + "\r\n"), messages.texts.end());
    EXPECT_NE(ReadBytes("Tolvaren_Window1.log").find(c.said + zvtest::kTextLineEnd), std::string::npos);
    EXPECT_TRUE(fs::is_directory(RecordFile("SN0001") / "inside")) << "nothing of it is touched";
    fs::remove_all(RecordFile("SN0001"));
  }
}

TEST_F(RunEndTest, RunWhoseSessionStartFailedTouchesNoEarlierHandset) {
  planned["HW@KBD"] = {TR_FAIL, TR_FAIL};
  EXPECT_EQ(Run({"HW@KBD"}), 0);
  const std::string recordOfA = ReadBytes(RecordFile("SN0001"));
  ASSERT_EQ(recordOfA, Lines({"HW@KBD"}));
  const std::string markOfA = fixture.HandsetRecord();

  // The next handset: its fixture never accepts the run, its record is
  // never read; the serial texts still are the first handset's.
  ForgetLines();
  messages.texts.clear();
  ControllerReplies("HW@INIT", Repeated(5, Said("ERROR NO.0100\r\n")));
  EXPECT_EQ(Dispatch(Init()), TR_FAIL);
  EXPECT_EQ(State().handset.serialNumber, "SN0001");
  Dispatch("HW@KBD");
  EXPECT_EQ(Dispatch("HW@DEINIT"), -1);
  EXPECT_EQ(LastMessage(),
            "SN not read in this run: no error record filed and no SN mark written!\r\n");
  EXPECT_EQ(ReadBytes(RecordFile("SN0001")), recordOfA);
  EXPECT_TRUE(HandsetLines().empty()) << "nothing reaches any handset";
  EXPECT_EQ(fixture.HandsetRecord(), markOfA);
  std::vector<DbRow> rows = RunRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][1], "") << "uploaded, under no handset's number";
  EXPECT_EQ(rows[1][2], "1");
  const std::string head = "HardVersion=|ERRCODE=开机初始化|ERRMSG=";
  EXPECT_EQ(rows[1][4].value_or("").substr(0, head.size()), head);
  EXPECT_TRUE(CurrentRun().failed.empty());
  EXPECT_FALSE(CurrentRun().retestMode);
  // Another run end item finds nothing failed and still touches nothing.
  EXPECT_EQ(Dispatch("HW@DEINIT"), -1);
  EXPECT_EQ(ReadBytes(RecordFile("SN0001")), recordOfA);
  EXPECT_TRUE(HandsetLines().empty());

  // The first handset back in the fixture: its record still decides.
  ran.clear();
  EXPECT_EQ(Run({"HW@LCM", "HW@KBD"}), 0);
  EXPECT_EQ(ran, Texts{"HW@KBD"});
  EXPECT_FALSE(fs::exists(RecordFile("SN0001")));
  EXPECT_EQ(fixture.HandsetRecord(), Marked(markOfA, 'Y'));
}

}  // namespace
}  // namespace lctest
