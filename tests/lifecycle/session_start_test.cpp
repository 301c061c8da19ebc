// The session start item "HW@INIT" through AT_MMI_TEST: the result table
// head, the announcement with its authentication field and tags, the bounded
// repeats while the fixture or the handset does not answer, and the serial
// record and number it leaves for the run.
#include <gtest/gtest.h>

#include "transport/command_transaction.h"

#include "dispatch/plugin_state.h"
#include "fixture/session_items.h"
#include "lifecycle_fixture.h"

namespace lctest {
namespace {

using namespace dispatch;
using namespace kinds;

const std::string kRule(73, '=');
const std::string kHeadLine = "测试项" + std::string(9, ' ') + "结果" + std::string(16, ' ') +
                              "时间" + std::string(11, ' ') + "描述\n";

class SessionStartTest : public LifecycleTest {
 protected:
  // The announcement's tags: what follows "HW@INIT", a blank and the field.
  Texts AnnouncementTails() const {
    Texts tails;
    for (const Exchange& s : Sent("HW@INIT")) tails.push_back(s.line.substr(40));
    return tails;
  }
  size_t Queries() const { return Sent("AT+EGMR=0, 5").size(); }
};

TEST_F(SessionStartTest, HeadComesFirstAndTheAnnouncementCarriesAValidFieldAndTheTags) {
  ASSERT_EQ(Dispatch(Init()), TR_OK);
  ASSERT_EQ(messages.texts.size(), 6u);
  // The set-up's version line, then the head, then the result line.
  EXPECT_EQ(messages.texts[1], kRule);
  EXPECT_EQ(messages.texts[2], kHeadLine);
  EXPECT_EQ(messages.texts[3], kRule);
  EXPECT_EQ(kHeadLine.size(), 55u) << "widths count GBK bytes";
  EXPECT_EQ(messages.texts[4].substr(0, 15), "开机初始化     ");

  std::vector<Exchange> sent = Sent("HW@INIT");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, Path::Controller);
  EXPECT_EQ(sent[0].line.substr(0, 8), "HW@INIT ");
  EXPECT_TRUE(fixture::IsValidAuthField(sent[0].line.substr(8, 32))) << sent[0].line;
  EXPECT_EQ(sent[0].line.substr(40), " /PWT 800 /TMT 3000");
  std::vector<Exchange> queries = Sent("AT+EGMR=0, 5");
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].path, Path::Handset) << "the query goes to the handset";
}

TEST_F(SessionStartTest, OptionsBecomeTagsInTheirOrder) {
  struct Case {
    zvtest::ParamList options;
    std::string tail;
  };
  const Case cases[] = {
      {{{"IsTestTorch", "0"}, {"IsTestMultiLed", "0"}}, " /PWT 800 /TMT 3000"},
      {{{"IsTestTorch", "1"}, {"IsTestMultiLed", "1"}}, " /PWT 800 /TMT 3000 /HLD /MCL"},
      {{{"IsTestTorch", "0"}, {"IsTestMultiLed", "7"}}, " /PWT 800 /TMT 3000 /MCL"},
      {{{"IsTestTorch", "1"}, {"IsTestMultiLed", "1"}, {"IsTestRunLed", "1"}, {"IsHaveCharge", "1"}},
       " /PWT 800 /TMT 3000 /HLD /MCL /RUN /CHG"},
      {{{"IsTestTorch", "abc"}, {"IsTestMultiLed", "0"}, {"IsTestRunLed", "0"}, {"IsHaveCharge", "2x"}},
       " /PWT 800 /TMT 3000 /CHG"},
      {{{"IsTestTorch", "-1"}, {"IsTestMultiLed", " 0"}, {"IsTestRunLed", "x1"}},
       " /PWT 800 /TMT 3000 /HLD"},
  };
  for (const Case& c : cases) {
    zvtest::ParamList p = Item("HW@INIT", "3000");
    p.push_back({"KeyPressTime", "800"});
    p.insert(p.end(), c.options.begin(), c.options.end());
    ForgetLines();
    EXPECT_EQ(Dispatch(p), TR_OK) << c.tail;
    EXPECT_EQ(AnnouncementTails(), Texts{c.tail});
  }
}

TEST_F(SessionStartTest, TimeTagIsTheItemsTimeLimitAndTheWaitIs20sLonger) {
  struct Case {
    const char* timeout;
    const char* tag;
    DWORD wait;  // of a silent controller, before the repeat
  };
  const Case cases[] = {{"3000", "3000", 23000}, {"0", "0", 20000}, {"1500ms", "1500", 21500}};
  for (const Case& c : cases) {
    ForgetLines();
    ControllerReplies("HW@INIT", {Verdict::Silent()});
    EXPECT_EQ(Dispatch(Init(c.timeout)), TR_OK) << c.timeout;
    std::vector<Exchange> sent = Sent("HW@INIT");
    ASSERT_EQ(sent.size(), 2u) << c.timeout;
    EXPECT_EQ(sent[0].line, sent[1].line) << "the same announcement is repeated";
    EXPECT_EQ(sent[0].line.substr(40), std::string(" /PWT 800 /TMT ") + c.tag);
    // The 300 ms pause counts towards the line's settling after the time-out.
    EXPECT_EQ(sent[1].tick - sent[0].tick, c.wait + transport::kSettleQuietMs) << c.timeout;
  }
}

TEST_F(SessionStartTest, MissingRequiredOptionEndsTheItemBeforeAnythingIsSent) {
  for (const char* missing : {"KeyPressTime", "IsTestTorch", "IsTestMultiLed"}) {
    zvtest::ParamList p;
    for (const auto& kv : Init())
      if (kv.first != missing) p.push_back(kv);
    ForgetLines();
    messages.texts.clear();
    EXPECT_EQ(Dispatch(p), TR_CONFIG_PARAM) << missing;
    EXPECT_TRUE(Sent("HW@INIT").empty()) << missing;
    EXPECT_EQ(Queries(), 0u);
    ASSERT_GE(messages.texts.size(), 5u);
    size_t head = messages.texts.size() - 5;  // the head, the result line, the dashes
    EXPECT_EQ(messages.texts[head + 1], kHeadLine) << "the head is printed before the failure";
    EXPECT_EQ(messages.texts[head + 3].substr(15, 20), "配置文件参数错误    ");
  }
}

TEST_F(SessionStartTest, LineEndInTheKeyPressTimeIsNeverSent) {
  // A line end would end the announcement and send the rest as a request.
  std::string block = zvtest::ItemBlock(Init());
  const std::string value = "KeyPressTime=\"800\"";
  ASSERT_NE(block.find(value), std::string::npos);
  block.replace(block.find(value), value.size(), "KeyPressTime=\"800&#13;&#10;HW@KBD\"");
  EXPECT_EQ(Call(block), TR_CONFIG_PARAM);
  EXPECT_TRUE(Sent("HW@INIT").empty());
  EXPECT_TRUE(Sent("HW@KBD").empty());
}

TEST_F(SessionStartTest, FixtureThatTurnsTheRunAwayIsAskedAgainUpToTheBound) {
  const Verdict refusal = Said("ERROR NO.0100 \"NOT READY\"\r\n");
  struct Case {
    const char* name;
    Verdicts answers;
    int result;
    size_t sent;
    DWORD elapsed;  // from the first announcement to the item's end
    std::string text;
  };
  const std::string notAccepted = "HW@INIT not accepted by the fixture";
  const Case cases[] = {
      {"accepts at the last attempt", Repeated(4, refusal), TR_OK, 5,
       4 * (100 + 300) + 100 + 100, "N/A"},
      {"refuses every time", Repeated(5, refusal), TR_FAIL, 5, 5 * 100 + 4 * 300,
       notAccepted + " \"NOT READY\""},
      {"refuses with its parameter status",
       Repeated(5, Said("ERROR NO.0500\r\n")), TR_PARAM_ERROR, 5, 1700, notAccepted},
      {"refuses without a status", Repeated(5, Said("ERROR\r\n")), TR_FAIL, 5, 1700,
       notAccepted},
      {"never answers", Repeated(5, Verdict::Silent()), TR_TIMEOUT, 5,
       5 * 23000 + 4 * transport::kSettleQuietMs, notAccepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetLines();
    messages.texts.clear();
    ControllerReplies("HW@INIT", c.answers);
    const int result = Dispatch(Init());
    const DWORD end = plat::GetTickCount();
    EXPECT_EQ(result, c.result);
    std::vector<Exchange> sent = Sent("HW@INIT");
    ASSERT_EQ(sent.size(), c.sent);
    for (const Exchange& s : sent) EXPECT_EQ(s.line, sent[0].line);
    // A passing run ends with its serial query (100 ms) after the last OK.
    EXPECT_EQ(end - sent[0].tick, c.elapsed);
    EXPECT_EQ(Queries(), c.result == TR_OK ? 1u : 0u);
    ASSERT_GE(messages.texts.size(), 2u);
    const std::string& resultLine = messages.texts[messages.texts.size() - 2];
    EXPECT_EQ(resultLine.substr(50), c.text + "\n");
  }
}

TEST_F(SessionStartTest, HandsetThatGivesNoSerialRecordRestartsTheExchangeUpToTheBound) {
  const Verdict error = Said("\r\nERROR\r\n");
  struct Case {
    const char* name;
    Verdicts answers;
    int result;
    size_t announcements;
    size_t queries;
  };
  // A silent handset is asked at 0, 1500, 3000 and 4500 ms of each pass (each
  // query after a time-out waits for the line to settle); one that answers
  // ERROR every 100 ms, 51 times.
  const Case cases[] = {
      {"answers the fourth query", Repeated(3, Verdict::Silent()), TR_OK, 1, 4},
      {"answers in the second pass", Repeated(4, Verdict::Silent()), TR_OK, 2, 5},
      {"answers in the last pass", Repeated(8, Verdict::Silent()), TR_OK, 3, 9},
      {"never answers", Repeated(12, Verdict::Silent()), TR_AT_FAIL, 3, 12},
      {"always refuses", Repeated(3 * 51, error), TR_AT_CMD_FAIL, 3, 3 * 51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetLines();
    messages.texts.clear();
    HandsetReplies(zvsim::kSerialQuery, c.answers);
    EXPECT_EQ(Dispatch(Init()), c.result);
    EXPECT_EQ(Sent("HW@INIT").size(), c.announcements);
    EXPECT_EQ(Queries(), c.queries);
    EXPECT_TRUE(fixture.sim().Scripted(Path::Handset, zvsim::kSerialQuery) == 0) << "no query beyond the bound";
    // Every pass goes to the controller first, then to the handset.
    for (const Exchange& s : fixture.sim().Log())
      EXPECT_NE(s.path == Path::Controller, s.line.compare(0, 3, "AT+") == 0) << s.line;
    if (c.result != TR_OK) {
      EXPECT_EQ(messages.texts[messages.texts.size() - 2].substr(50), "No SN from the handset\n");
    }
  }

  // The silent handset's queries of one pass, at their ticks.
  ForgetLines();
  HandsetReplies(zvsim::kSerialQuery, Repeated(12, Verdict::Silent()));
  Dispatch(Init());
  std::vector<Exchange> queries = Sent("AT+EGMR=0, 5");
  ASSERT_EQ(queries.size(), 12u);
  for (size_t i = 1; i < 4; ++i)
    EXPECT_EQ(queries[i].tick - queries[0].tick, (1000 + transport::kSettleQuietMs) * i);
}

TEST_F(SessionStartTest, SerialRecordAndNumberFromTheQuotedReply) {
  struct Case {
    std::string reply;
    std::string record;
    std::string number;
  };
  const Case cases[] = {
      {"\r\n+EGMR: \"SN0001 20240501 PASS\"\r\n\r\nOK\r\n", "SN0001 20240501 PASS", "SN0001"},
      {"\r\n+EGMR: \"SN0002\"\r\n\r\nOK\r\n", "SN0002", "SN0002"},
      {"\r\n+EGMR: \"\"\r\n\r\nOK\r\n", "\r\n+EGMR: \"\"\r\n\r\nOK\r\n", "\r\n+EGMR:"},
      {"+EGMR: \"SN\"05 X\"\r\nOK\r\n", "SN\"05 X", "SN\"05"},
      {"+EGMR: \" LEADING\"\r\nOK\r\n", " LEADING", ""},
  };
  for (const Case& c : cases) {
    HandsetReplies(zvsim::kSerialQuery, {Said(c.reply)});
    EXPECT_EQ(Dispatch(Init()), TR_OK) << c.reply;
    EXPECT_EQ(State().handset.serialRecord, c.record) << c.reply;
    EXPECT_EQ(State().handset.serialNumber, c.number) << c.reply;
    EXPECT_EQ(State().handset.sessionStart, SessionStartState::Passed);
  }
}

TEST_F(SessionStartTest, FailedItemKeepsTheEarlierTextsAndSaysSo) {
  ASSERT_EQ(Dispatch(Init()), TR_OK);
  EXPECT_EQ(State().handset.serialNumber, "SN0001");
  ControllerReplies("HW@INIT", Repeated(5, Said("ERROR NO.0100\r\n")));
  EXPECT_EQ(Dispatch(Init()), TR_FAIL);
  EXPECT_EQ(State().handset.serialRecord, "SN0001 20240501 PASS");
  EXPECT_EQ(State().handset.sessionStart, SessionStartState::Failed);

  // A reply that fills the reply area may have been cut: it is not taken.
  HandsetReplies(zvsim::kSerialQuery, {Said("+EGMR: \"" + std::string(600, 'A') + "\"\r\nOK\r\n")});
  messages.texts.clear();
  EXPECT_EQ(Dispatch(Init()), TR_FAIL);
  EXPECT_EQ(State().handset.serialRecord, "SN0001 20240501 PASS");
  EXPECT_EQ(State().handset.sessionStart, SessionStartState::Failed);
  EXPECT_EQ(messages.texts[messages.texts.size() - 2].substr(50), "SN reply too long\n");
  // A record without its closing quote was cut: never taken, so never
  // written back cut at the run's end.
  HandsetReplies(zvsim::kSerialQuery, Repeated(3 * 60, Said("+EGMR: \"SN0004 HALF\r\nOK\r\n")));
  messages.texts.clear();
  EXPECT_EQ(Dispatch(Init()), TR_AT_FAIL);
  EXPECT_EQ(State().handset.sessionStart, SessionStartState::Failed);
  EXPECT_EQ(messages.texts[messages.texts.size() - 2].substr(50), "No SN from the handset\n");
  HandsetReplies(zvsim::kSerialQuery, {});
  // Just short of filling it is taken whole.
  const std::string longRecord(480, 'B');
  HandsetReplies(zvsim::kSerialQuery, {Said("+EGMR: \"" + longRecord + "\"\r\nOK\r\n")});
  EXPECT_EQ(Dispatch(Init()), TR_OK);
  EXPECT_EQ(State().handset.serialRecord, longRecord);
}

TEST_F(SessionStartTest, CommandIsCutTo16Characters) {
  CTestArgs args;
  args.command = "HW@INIT_0123456789ABCDEF";
  args.params = zvtest::ItemBlock(Init());
  args.timeoutMs = 100;
  std::string text;
  ForgetLines();
  // A controller that takes the cut word for its session start.
  ControllerReplies("HW@INIT_01234567", {Verdict::Pass()});
  EXPECT_EQ(fixture::SessionStartItem(dispatch::ItemServices(), args, text), TR_OK);
  const std::vector<Exchange> seen = fixture.sim().Log();
  ASSERT_FALSE(seen.empty());
  const std::string& sent = seen[0].line;
  EXPECT_EQ(sent.substr(0, 17), "HW@INIT_01234567 ");
  EXPECT_TRUE(fixture::IsValidAuthField(sent.substr(17, 32))) << sent;
  EXPECT_EQ(sent.substr(49), " /PWT 800 /TMT 100");
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace lctest
