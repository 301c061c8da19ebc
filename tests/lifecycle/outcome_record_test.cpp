// The outcome record of every AT_MMI_TEST call, as a host's observer gets it
// through the OutcomeSetObserver export: one per call, with the fields the
// result line and the upload are made of, for items that ran, items that
// were not tried, set-up, configuration and port failures.
#include <gtest/gtest.h>

#include <regex>

#include "dispatch/outcome.h"
#include "kinds/result_table.h"
#include "lifecycle_fixture.h"
#include "mem_fixture.h"
#include "support/outcome_capture.h"

namespace lctest {
namespace {

// Start() puts this in front of " BARCODE" in the handset's record, while the tests expect the
// serial field to be this text alone, so the part after the space must not reach the outcome
// record.
const std::string kSerial = "ZV00000001";

// Holds a copy of the record, so a test can read it after the call has returned. The message count
// doubles as an index: with five messages shown before the record, texts[5] is the first one shown
// after it.
struct Seen {
  ZvOutcome record;
  size_t messagesBefore;  // messages shown before the record came
};

// Registers itself as the observer and collects one Seen per callback. SetUp() opens no port: a
// test first shapes a Profile, then calls Start(), then dispatches items with Dispatch() or
// Only(). Observe() runs inside the dispatched call, so its record is already in `seen` when the
// call returns.
class OutcomeRecordTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    OutcomeSetObserver(&OutcomeRecordTest::Observe, this);
  }
  void TearDown() override {
    // The base goes first so that the simulated fixture still exists while the plug-in is torn
    // down.
    StationTest::TearDown();
    fixture.reset();
  }
  // Overwrites any serialRecord the test set in its profile. The fixture is attached before the
  // port is opened, so that the port has its simulated line when ComPortOpen runs. A failed ASSERT
  // in OpenFixturePort leaves only that helper; the test itself goes on.
  void Start(zvsim::Profile profile) {
    profile.serialRecord = kSerial + " BARCODE";
    fixture = std::make_unique<zvsim::MemFixture>(std::move(profile));
    fixture->Attach(kPort);
    OpenFixturePort();
    // A relative path, so it is made in the current directory, where RecordFile() looks too.
    fs::create_directory("MmiErrDir");
  }
  // Static because a plain callback has no `this`; the object comes back through the context
  // pointer given to OutcomeSetObserver.
  static void ZV_CALL Observe(void* context, const ZvOutcome* record) {
    auto* self = static_cast<OutcomeRecordTest*>(context);
    self->seen.push_back({*record, self->messages.texts.size()});
  }
  // One call; its record, which must be the only one.
  ZvOutcome Only(const zvtest::ParamList& params, int* code = nullptr) {
    const size_t before = seen.size();
    const int result = Dispatch(params);
    if (code) *code = result;
    EXPECT_EQ(seen.size(), before + 1) << "one record per call";
    // With no new record, back() would give the record of an earlier call, or be undefined on an
    // empty list. The test then gets a value-initialised record and goes on to its own checks.
    if (seen.size() != before + 1) return ZvOutcome{};
    EXPECT_EQ(seen.back().record.code, result);
    return seen.back().record;
  }

  std::unique_ptr<zvsim::MemFixture> fixture;
  std::vector<Seen> seen;
};

TEST_F(OutcomeRecordTest, AWholeRunGivesOneRecordPerItemWithTheFieldsOfItsResultLine) {
  zvsim::Profile profile;
  // One failure only; later requests of this word would get the controller's ordinary answer.
  profile.Controller("HW@KBD", zvsim::Verdict::Fail(1, 0x00010002, "ROW1 COL0").Times(1));
  Start(profile);

  zvtest::ParamList kbd = Item("HW@KBD", "2000");
  kbd.insert(kbd.end(), {{"ROW", "8"}, {"COL", "8"}});
  zvtest::ParamList skipped = Item("HW@LCM");
  // Index 3 depends on the order in Item(): TarVer, Window, Timeout, IsTest, TestCMD. An entry
  // added before IsTest there would make this switch off the wrong parameter.
  skipped[3].second = "0";  // IsTest
  const std::vector<zvtest::ParamList> plan = {Init(), kbd, skipped, Item("HW@DEINIT")};
  std::vector<int> codes;
  for (const zvtest::ParamList& p : plan) codes.push_back(Dispatch(p));
  EXPECT_EQ(codes, (std::vector<int>{0, 1, 0, 0}));
  ASSERT_EQ(seen.size(), plan.size());

  // One row per call of `plan`, in the same order, since the loop below uses one index for both.
  // The item that is not tested keeps the serial number but has kind -1 and empty texts, not the
  // "N/A" of a passed item.
  struct Expected {
    ZvOutcomeStage stage;
    const char* command;
    int kind;
    const char* name;
    const char* message;
    const char* text;  // a run end: its last message
    const char* serial;
  } expected[] = {
      {ZV_STAGE_RESULT, "HW@INIT", kinds::kSessionStartId, "开机初始化", "成功", "N/A", "ZV00000001"},
      {ZV_STAGE_RESULT, "HW@KBD", 2, "键盘", "失败", "ROW1 COL0 ", "ZV00000001"},
      {ZV_STAGE_NOT_TESTED, "HW@LCM", -1, "", "", "", "ZV00000001"},
      {ZV_STAGE_RUN_END, "HW@DEINIT", kinds::kRunEndId, "关机", "", "写SN成功！", "ZV00000001"},
  };
  // Seconds with exactly two decimals and an S, such as "0.52S"; regex_match requires the whole
  // field to fit.
  const std::regex time("[0-9]+\\.[0-9]{2}S");
  for (size_t i = 0; i < plan.size(); ++i) {
    SCOPED_TRACE(expected[i].command);
    const ZvOutcome& r = seen[i].record;
    EXPECT_EQ(r.size, static_cast<int>(sizeof(ZvOutcome)));
    EXPECT_EQ(r.version, ZV_OUTCOME_VERSION);
    EXPECT_EQ(r.sequence, static_cast<int>(i + 1));
    EXPECT_EQ(r.run, 1);
    EXPECT_EQ(r.stage, expected[i].stage);
    EXPECT_EQ(r.code, codes[i]);
    EXPECT_EQ(r.window, 1);
    EXPECT_STREQ(r.command, expected[i].command);
    if (expected[i].kind >= 0) EXPECT_EQ(r.kind, expected[i].kind);
    else EXPECT_EQ(r.kind, -1);
    EXPECT_STREQ(r.message, expected[i].message);
    EXPECT_STREQ(r.text, expected[i].text);
    EXPECT_STREQ(r.serial, expected[i].serial);
    EXPECT_EQ(r.text_cut, 0);
    EXPECT_EQ(r.serial_cut, 0);
    // Only a tested item has a time and a result line, so the other stages stop here, before the
    // row comparison.
    if (r.stage != ZV_STAGE_RESULT) {
      EXPECT_STREQ(r.time, "");
      continue;
    }
    EXPECT_TRUE(std::regex_match(r.time, time)) << r.time;
    // The result line the operator sees next is the record's own fields.
    const size_t next = seen[i].messagesBefore;
    ASSERT_LT(next, messages.texts.size());
    EXPECT_EQ(messages.texts[next], kinds::ResultTableRow(r.name, r.message, r.time, r.text));
  }

  // The upload of the failed item carries the record's name and text.
  const std::vector<zvtest::DbRow> items =
      zvtest::QueryResults(db, "SELECT command, passed, info FROM item_results ORDER BY id");
  // Four calls leave two rows. The second has the command without its "HW@", and its info joins
  // the record's name and text, including the blank that ends the text.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1], (zvtest::DbRow{"KBD", "0", "item=键盘|msg=ROW1 COL0 "}));
}

TEST_F(OutcomeRecordTest, SetUpAndConfigurationFailuresGiveTheirRecordsWithWhatWasSaid) {
  zvsim::Profile profile;
  // Init() asks for TarVer "V1.02.0", so this version cannot match and the call ends in the set-up
  // with -1.
  profile.controllerVersion = "V2.00.1";  // another project's firmware
  Start(profile);

  int code = 0;
  ZvOutcome r = Only(Init(), &code);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(r.stage, ZV_STAGE_SETUP_FAILED);
  EXPECT_STREQ(r.command, "HW@INIT");
  EXPECT_EQ(r.kind, -1);
  EXPECT_STREQ(r.text, "项目版本不匹配!");
  EXPECT_STREQ(r.message, "");
  EXPECT_STREQ(r.serial, "");
  EXPECT_EQ(r.run, 0);
  EXPECT_EQ(r.window, 0) << "the set-up never read the window";
  ASSERT_FALSE(messages.texts.empty());
  EXPECT_EQ(messages.texts.back(), "项目版本不匹配!");
}

TEST_F(OutcomeRecordTest, ASilentControllerFailsTheSetUp) {
  zvsim::Profile profile;
  // The version request gets no answer. The text expected below differs from that of a wrong
  // version, so the two set-up failures can be told apart.
  profile.Controller("HW@GETVER", zvsim::Verdict::Silent());
  Start(profile);
  ZvOutcome r = Only(Init());
  EXPECT_EQ(r.stage, ZV_STAGE_SETUP_FAILED);
  EXPECT_STREQ(r.text, "读控制器版本号失败");
}

TEST_F(OutcomeRecordTest, ConfigurationErrorsAndAFailedSwitchOfThePath) {
  Start(zvsim::Profile());
  // A passed session start comes first, so that the serial number is known when the faulty calls
  // below are made.
  ASSERT_EQ(Dispatch(Init()), 0);

  struct Case {
    const char* what;
    zvtest::ParamList params;
    const char* text;
  } cases[] = {
      {"no Timeout", {{"IsTest", "1"}, {"TestCMD", "HW@KBD"}}, "Error to config Timeout!"},
      {"no IsTest", {{"Timeout", "100"}, {"TestCMD", "HW@KBD"}}, "Error to config IsTest item!"},
      {"unknown command", {{"Timeout", "100"}, {"IsTest", "1"}, {"TestCMD", "HW@NOPE"}},
       "Error to config command item!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZvOutcome r = Only(c.params);
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.stage, ZV_STAGE_CONFIG_FAILED);
    EXPECT_STREQ(r.text, c.text);
    EXPECT_EQ(r.kind, -1);
    EXPECT_STREQ(r.serial, kSerial.c_str()) << "still the handset under test";
  }
  // The command is recorded as it was given, even though no item goes by that name.
  EXPECT_STREQ(seen.back().record.command, "HW@NOPE");

  // The controller's port is gone: its lines cannot be set.
  ASSERT_EQ(ComPortClose(kPort), 0);
  // The item itself is valid, so its kind is already 2 when the switch fails; the configuration
  // failures above still had -1.
  ZvOutcome r = Only(Item("HW@KBD"));
  EXPECT_EQ(r.stage, ZV_STAGE_SWITCH_FAILED);
  EXPECT_EQ(r.code, -1);
  EXPECT_STREQ(r.command, "HW@KBD");
  EXPECT_EQ(r.kind, 2);
  EXPECT_STREQ(r.text, "Switch serial port failed!");
}

TEST_F(OutcomeRecordTest, TwoLinkFailuresLeaveTheRestOfTheRunUntried) {
  zvsim::Profile profile;
  profile.Handset("AT^ESIMT#", zvsim::Verdict::Silent());
  Start(profile);
  ASSERT_EQ(Dispatch(Init()), 0);
  // Two failures in a row are what stops the run; the next item, HW@KBD, is then not tried.
  for (int i = 0; i < 2; ++i) {
    ZvOutcome r = Only(Item("HW@SIM"));
    EXPECT_EQ(r.stage, ZV_STAGE_RESULT);
    EXPECT_EQ(r.code, ZV_RESULT_AT_FAIL);
    EXPECT_TRUE(ZvIsLinkFailure(r.code));
  }
  ZvOutcome r = Only(Item("HW@KBD"));
  EXPECT_EQ(r.stage, ZV_STAGE_LINK_LOST);
  // An untried item returns 0, the same as a passed one, so only the stage tells them apart.
  EXPECT_EQ(r.code, 0);
  EXPECT_STREQ(r.message, "");
  // The run end is still carried out after the link is lost.
  r = Only(Item("HW@DEINIT"));
  EXPECT_EQ(r.stage, ZV_STAGE_RUN_END);
  EXPECT_EQ(r.code, 0);
  // The next handset's run starts a new run, with no serial number until
  // its session start passes.
  r = Only(Init());
  EXPECT_EQ(r.run, 2);
  EXPECT_EQ(r.stage, ZV_STAGE_RESULT);
  EXPECT_STREQ(r.serial, kSerial.c_str());
}

// Both runs test the same serial number. In the first, HW@BLT passes and HW@KBD fails, so the
// second run skips HW@BLT and tests HW@KBD again, which now passes because its single scripted
// failure is used up.
TEST_F(OutcomeRecordTest, ARetestSkipsWhatTheRecordDoesNotName) {
  zvsim::Profile profile;
  profile.Controller("HW@KBD", zvsim::Verdict::Fail(1, 0x1).Times(1));
  Start(profile);
  zvtest::ParamList kbd = Item("HW@KBD", "2000");
  kbd.insert(kbd.end(), {{"ROW", "8"}, {"COL", "8"}});
  zvtest::ParamList blt = Item("HW@BLT", "2000");
  blt.push_back({"BltMaskVal", "0F"});
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(Dispatch(Init()), 0);
    ZvOutcome lcm = Only(blt);
    ZvOutcome key = Only(kbd);
    // Ends the run, so that the next Init() starts run 2 for the same handset.
    Only(Item("HW@DEINIT"));
    EXPECT_EQ(lcm.stage, run == 0 ? ZV_STAGE_RESULT : ZV_STAGE_RETEST_SKIPPED);
    EXPECT_EQ(lcm.code, 0);
    EXPECT_EQ(key.stage, ZV_STAGE_RESULT);
    EXPECT_EQ(key.code, run == 0 ? 1 : 0);
    EXPECT_EQ(key.run, run + 1);
  }
}

TEST_F(OutcomeRecordTest, NoObserverNoRecordAndTheCountGoesOn) {
  Start(zvsim::Profile());
  // A null function removes the observer. The session start below still takes number 1, which is
  // why the first record seen afterwards has number 2.
  OutcomeSetObserver(nullptr, this);
  ASSERT_EQ(Dispatch(Init()), 0);
  EXPECT_TRUE(seen.empty());
  OutcomeSetObserver(&OutcomeRecordTest::Observe, this);
  ZvOutcome r = Only(Item("HW@DEINIT"));
  EXPECT_EQ(r.sequence, 2) << "the record's number counts every call";
}

// The last exchange either device logged whose request starts with `head`.
zvsim::Exchange LastSent(const zvsim::MemFixture& fixture, const std::string& head) {
  zvsim::Exchange found{};
  // Later matches overwrite earlier ones, so the last one stays. Without a match the returned line
  // is empty, which the caller has to check.
  for (const zvsim::Exchange& e : fixture.sim().Log())
    if (e.line.compare(0, head.size(), head) == 0) found = e;
  return found;
}

TEST_F(OutcomeRecordTest, AnItemsRecordCarriesTheReplyLineItsVerdictRestsOn) {
  zvsim::Profile profile;
  // The three HW@KBD calls below use these replies in this order: a failure line, a line with
  // unprintable bytes, then silence.
  profile.Controller("HW@KBD", zvsim::Verdicts{zvsim::Verdict::Fail(1, 0x00010002, "ROW1 COL0").Times(1),
                                               Said("ERROR \x1b[2J\x01\x81\r \"X\"\r\n").Times(1),
                                               zvsim::Verdict::Silent()});
  Start(profile);
  zvtest::ParamList kbd = Item("HW@KBD", "2000");
  kbd.insert(kbd.end(), {{"ROW", "8"}, {"COL", "8"}});

  // A passing item: the line that passed its last request, as received.
  ZvOutcome r = Only(Init());
  ASSERT_EQ(r.code, 0);
  // Must be read before the next call, because back() is the latest exchange of either device.
  const zvsim::Exchange last = fixture->sim().Log().back();
  EXPECT_EQ(r.reply_verdict, ZV_REPLY_PASSED);
  EXPECT_EQ(r.request, last.line);
  EXPECT_EQ(r.reply, zvtest::LastLine(last.reply.bytes));
  EXPECT_NE(std::string(r.reply).find("OK"), std::string::npos) << r.reply;
  EXPECT_EQ(r.answer, 0);
  EXPECT_STREQ(r.question, "");
  EXPECT_STREQ(r.picture, "");
  EXPECT_EQ(r.evidence_cut, 0);

  // A failing one: the controller's failure line.
  r = Only(kbd);
  ASSERT_EQ(r.code, 1);
  const zvsim::Exchange sent = LastSent(*fixture, "HW@KBD");
  ASSERT_FALSE(sent.line.empty());
  EXPECT_EQ(r.reply_verdict, ZV_REPLY_FAILED);
  EXPECT_EQ(r.request, sent.line);
  EXPECT_EQ(r.reply, zvtest::LastLine(sent.reply.bytes));
  EXPECT_NE(std::string(r.reply).find("ROW1 COL0"), std::string::npos) << r.reply;

  // Control bytes and a byte that starts no character are shown, never passed on.
  r = Only(kbd);
  EXPECT_EQ(r.reply_verdict, ZV_REPLY_FAILED);
  // The CR inside the line is shown as \r, while the CR LF that ends it is dropped. Byte 81 is
  // shown as \x81 because the CR after it is no trail byte.
  EXPECT_STREQ(r.reply, "ERROR \\x1B[2J\\x01\\x81\\r \"X\"");

  // No reply: the request that timed out, nothing received.
  r = Only(kbd);
  EXPECT_EQ(r.reply_verdict, ZV_REPLY_TIMED_OUT);
  EXPECT_EQ(std::string(r.request).rfind("HW@KBD", 0), 0u) << r.request;
  EXPECT_STREQ(r.reply, "");

  // Calls that ran no item have no evidence.
  r = Only(Item("HW@DEINIT"));
  EXPECT_EQ(r.stage, ZV_STAGE_RUN_END);
  EXPECT_EQ(r.reply_verdict, ZV_REPLY_NONE);
  EXPECT_STREQ(r.request, "");
  EXPECT_STREQ(r.reply, "");
}

// A handler that fails one request, passes the next and returns `Code`.
template <kinds::TestResult Code>
kinds::TestResult FailThenPass(kinds::ItemContext& context, kinds::CTestArgs&, std::string& text) {
  char reply[128] = {0};
  // The results of both requests are ignored, so the item's code is `Code` whatever the controller
  // answers. The two variants send the same requests, and only the returned code can change which
  // reply the record rests on.
  for (const char* request : {"HW@LCM", "HW@GETVER"})
    transport::AtCommand(context.ControllerPort(), request, transport::ReplyForm::Fixture, reply, sizeof reply, 1000);
  text = "x";
  return Code;
}

TEST_F(OutcomeRecordTest, AFailedItemRestsOnItsFailingReplyAPassedOneOnItsLast) {
  Start(zvsim::Profile());  // the controller refuses HW@LCM without its parameters
  ASSERT_EQ(Dispatch(Init()), 0);
  struct Case {
    kinds::TestHandler handler;
    int code, verdict;
    const char* request;
    const char* replyHead;
  } cases[] = {
      {&FailThenPass<kinds::TR_FAIL>, 1, ZV_REPLY_FAILED, "HW@LCM", "ERROR "},
      {&FailThenPass<kinds::TR_OK>, 0, ZV_REPLY_PASSED, "HW@GETVER", "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Kind 2 is HW@KBD, so the item dispatched next runs this handler instead of its own.
    dispatch::OverrideHandler(2, c.handler);
    ZvOutcome r = Only(Item("HW@KBD"));
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.reply_verdict, c.verdict);
    EXPECT_STREQ(r.request, c.request);
    EXPECT_EQ(std::string(r.reply).rfind(c.replyHead, 0), 0u) << r.reply;
  }
}

TEST(OutcomeFieldTest, LongTextsAreCutAtAWholeCharacterAndEndInANul) {
  // `size` includes the NUL, and a Chinese character takes two GBK bytes. "中文" needs 4 + 1 = 5; in
  // a field of 4 only three bytes are free, so one character is kept and the third byte is not
  // filled with half of the next.
  struct Case {
    std::string text;
    size_t size;
    std::string kept;
    bool whole;
  } cases[] = {
      {"abc", 4, "abc", true},
      {"abcd", 4, "abc", false},
      {"中文", 5, "中文", true},
      {"中文", 4, "中", false},  // the second character would leave no room for the NUL
      {"a中", 3, "a", false},
      {"", 1, "", true},
      {std::string(2000, 'x'), ZV_OUTCOME_TEXT_SIZE, std::string(ZV_OUTCOME_TEXT_SIZE - 1, 'x'), false},
  };
  for (const Case& c : cases) {
    // Filled with '#', so that only a NUL written by CopyGbkField can end the text read back
    // below.
    std::vector<char> field(c.size, '#');
    EXPECT_EQ(dispatch::CopyGbkField(c.text, field.data(), field.size()), c.whole) << c.text;
    EXPECT_EQ(std::string(field.data()), c.kept) << c.text;
  }
}

}  // namespace
}  // namespace lctest
