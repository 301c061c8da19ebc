/*
 * Runs modem-style commands over an in-memory serial line whose scripted device answers after set
 * delays, and checks the result code, the reply text and the exact ticks spent. The fixture opens
 * COM 5; a test scripts the device with Answer and only then issues the command, since a later
 * script would miss the write. Four entry points share the line: AtCommand judges whole lines,
 * AT_CMD searches the text anywhere, AtCommandRetry repeats on the controller port, and AT_CMD_Ex
 * takes an XML item. Answers that come late can reach the wrong command, so several tests sleep or
 * reopen the port between exchanges.
 */
#include "transport/command_transaction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exports/zentravolis.h"
#include "platform/platform.h"
#include "support/plugin_state.h"
#include "support/scripted_device.h"
#include "transport/port_table.h"

namespace {

using transport::AT_ERROR;
using transport::AT_OK;
using transport::AT_SENDFAIL;
using transport::AT_TIMEOUT;
using zvtest::Messages;
using zvtest::Piece;

class TransactionTest : public zvtest::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    // Registered before ComPortOpen so that the open finds the in-memory line. The controller port
    // is set as well because AtCommandRetry takes no port argument.
    line = plat::RegisterMemPort(5);
    line->SetDevice(&device);
    ASSERT_EQ(ComPortOpen(5, 115200), 0);
    transport::SetControllerPort(5);
  }
  DWORD Now() const { return plat::GetTickCount(); }
  std::shared_ptr<plat::MemLine> line;
  zvtest::ScriptedDevice device;
};

// One exchange: what the device sends, how long the caller waits and what must come back.
// `elapsed` pins the poll rhythm, so a changed polling step shows here even when the verdict stays
// right.
struct VerdictCase {
  const char* name;
  std::vector<Piece> pieces;
  unsigned int timeout;
  int outcome;
  const char* reply;  // null: the reply area stays untouched
  DWORD elapsed;      // from the write to the return
};

// Runs each case on a freshly opened port, through `transact`.
template <class Transact>
void RunVerdictCases(TransactionTest& t, zvtest::ScriptedDevice& device, plat::MemLine& line,
                     const std::vector<VerdictCase>& cases, Transact transact) {
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    device.Answer("HW@GETVER", c.pieces);
    line.ClearWritten();
    char reply[64];
    // The last byte becomes a terminator, so an untouched area still reads as a string of 63 '#'
    // and can be compared whole.
    std::memset(reply, '#', sizeof reply);
    reply[63] = '\0';
    DWORD start = plat::GetTickCount();
    EXPECT_EQ(transact(reply, sizeof reply, c.timeout), c.outcome);
    EXPECT_EQ(plat::GetTickCount() - start, c.elapsed);
    // The transaction appends the CR LF itself; commands are passed bare.
    EXPECT_EQ(line.Written(), "HW@GETVER\r\n");
    if (c.reply)
      EXPECT_STREQ(reply, c.reply);
    else
      EXPECT_EQ(std::string(reply), std::string(63, '#'));
    plat::Sleep(1000);  // late pieces of this case arrive before the next, which
    ComPortClose(5);    // starts on a port opened afresh
    ASSERT_EQ(ComPortOpen(5, 115200), 0);
  }
  (void)t;
}

// The plug-in's own requests: whole lines decide, the first that does.
TEST_F(TransactionTest, VerdictsByWholeLinesAndTiming) {
  // The expected times follow from a read every 100 ms, with the timeout tested before each wait.
  // A piece due at 150 is read at 200. With a timeout of 150 the test at 100 still allows a cycle,
  // so an OK due at 180 is found at 200; with 300 the wait ends before a piece due at 350. Timeout
  // 0 allows no cycle, so even an immediate OK is not read.
  const std::vector<VerdictCase> cases = {
      {"ok", {{"\r\nOK\r\n", 0}}, 1000, AT_OK, "\r\nOK\r\n", 100},
      {"bare K", {{"\r\nK\r\n", 30}}, 1000, AT_OK, "\r\nK\r\n", 100},
      {"OK and a text", {{"OK \"FX0001\"\r\n", 0}}, 1000, AT_OK, "OK \"FX0001\"\r\n", 100},
      {"error then ok", {{"ERROR 5\r\nOK\r\n", 0}}, 1000, AT_ERROR, "ERROR 5\r\n", 100},
      {"cme error", {{"+CME ERROR: 3\r\n", 150}}, 1000, AT_ERROR, "+CME ERROR: 3\r\n", 200},
      {"cme error holding OK", {{"\r\n+CME ERROR: NOK\r\n", 0}}, 1000, AT_ERROR,
       "\r\n+CME ERROR: NOK\r\n", 100},
      {"information holding OK, then ERROR", {{"\r\nBOOK\r\n\r\nERROR\r\n", 0}}, 1000, AT_ERROR,
       "\r\nBOOK\r\n\r\nERROR\r\n", 100},
      {"split error", {{"ER", 50}, {"ROR\r\n", 150}}, 1000, AT_ERROR, "ERROR\r\n", 200},
      {"OK inside a word", {{"BROKEN\r\n", 0}}, 1000, AT_TIMEOUT, nullptr, 1000},
      {"OK as a word of its own", {{"V1.02.3 OK\r\n", 0}}, 300, AT_OK, "V1.02.3 OK\r\n", 100},
      {"ERROR ending in K", {{"ERROR NO.0100 STUCK\r\n", 0}}, 1000, AT_ERROR,
       "ERROR NO.0100 STUCK\r\n", 100},
      // "OK" arrives in a poll before "ERROR": the line is not whole yet.
      {"drip-fed failure", {{"\"LOOK\" ER", 0}, {"ROR NO.0100\r\n", 150}}, 1000, AT_ERROR,
       "\"LOOK\" ERROR NO.0100\r\n", 200},
      {"record cut at an OK", {{"\r\n+EGMR: \"ZV01 BOOK", 0}, {" PCBA\"\r\n\r\nOK\r\n", 150}}, 1000,
       AT_OK, "\r\n+EGMR: \"ZV01 BOOK PCBA\"\r\n\r\nOK\r\n", 200},
      {"OK before its line end", {{"OK", 0}, {"\r\n", 250}}, 1000, AT_OK, "OK\r\n", 300},
      {"what follows the verdict is no part of it", {{"OK\r\nERROR\r\n", 0}}, 1000, AT_OK, "OK\r\n",
       100},
      {"silence", {}, 1000, AT_TIMEOUT, nullptr, 1000},
      {"NUL hides the verdict", {{std::string("AB\0OK\r\n", 7), 0}}, 300, AT_TIMEOUT, nullptr, 300},
      {"NUL before a failure", {{std::string("\0ERROR\r\n", 8), 0}}, 300, AT_TIMEOUT, nullptr, 300},
      {"verdict in the last cycle", {{"OK\r\n", 180}}, 150, AT_OK, "OK\r\n", 200},
      {"too late", {{"OK\r\n", 350}}, 300, AT_TIMEOUT, nullptr, 300},
      {"timeout 0", {{"OK\r\n", 0}}, 0, AT_TIMEOUT, nullptr, 0},
  };
  RunVerdictCases(*this, device, *line, cases, [](char* reply, size_t size, unsigned int timeout) {
    // The copied reply stops after the deciding line's own line end, so "ERROR 5\r\nOK\r\n" yields
    // only "ERROR 5\r\n". A timeout copies nothing.
    return transport::AtCommand(5, "HW@GETVER", transport::ReplyForm::Fixture, reply, size, timeout);
  });
}

// The exported AT_CMD keeps the plain text rule host scripts rely on.
TEST_F(TransactionTest, ExportedCommandJudgesByTextAnywhere) {
  // The same bytes can get the opposite verdict here. OK wins over an error in the same text, so
  // "ERROR 5\r\nOK\r\n" succeeds, and so does "BROKEN". No line end is needed, and the whole text
  // read so far is copied.
  const std::vector<VerdictCase> cases = {
      {"ok", {{"\r\nOK\r\n", 0}}, 1000, AT_OK, "\r\nOK\r\n", 100},
      {"bare K", {{"\r\nK\r\n", 30}}, 1000, AT_OK, "\r\nK\r\n", 100},
      {"error then ok", {{"ERROR 5\r\nOK\r\n", 0}}, 1000, AT_OK, "ERROR 5\r\nOK\r\n", 100},
      {"error", {{"+CME ERROR: 3\r\n", 150}}, 1000, AT_ERROR, "+CME ERROR: 3\r\n", 200},
      {"split error", {{"ER", 50}, {"ROR\r\n", 150}}, 1000, AT_ERROR, "ERROR\r\n", 200},
      {"OK inside a word", {{"BROKEN\r\n", 0}}, 1000, AT_OK, "BROKEN\r\n", 100},
      {"no line end", {{"V1 OK", 0}}, 1000, AT_OK, "V1 OK", 100},
      {"silence", {}, 1000, AT_TIMEOUT, nullptr, 1000},
      {"NUL hides the verdict", {{std::string("AB\0OK\r\n", 7), 0}}, 300, AT_TIMEOUT, nullptr, 300},
      {"verdict in the last cycle", {{"OK", 180}}, 150, AT_OK, "OK", 200},
      {"too late", {{"OK", 350}}, 300, AT_TIMEOUT, nullptr, 300},
      {"timeout 0", {{"OK\r\n", 0}}, 0, AT_TIMEOUT, nullptr, 0},
  };
  RunVerdictCases(*this, device, *line, cases, [](char* reply, size_t, unsigned int timeout) {
    // AT_CMD takes no size, so the helper's size is dropped; 64 bytes are enough only because
    // these replies are short.
    return AT_CMD(5, "HW@GETVER", reply, timeout);
  });
}

// The failure line reaches the caller whole, however long the reply.
TEST_F(TransactionTest, FailureLineIsWholeBeyondTheReplyArea) {
  // Two quotes, 700 fillers and a 14-character ending make 716 characters. The 32-byte reply area
  // keeps 31 and a terminator, while `failureLine` gets this line alone, without the BOOK line
  // before it or the CR LF after it.
  const std::string line1 = "\"" + std::string(700, 'x') + "\" ERROR NO.0300";
  device.Answer("HW@MIC", {{"\r\nBOOK\r\n" + line1 + "\r\n", 0}});
  char reply[32];
  std::string failureLine;
  EXPECT_EQ(transport::AtCommand(5, "HW@MIC", transport::ReplyForm::Fixture, reply, sizeof reply, 1000, &failureLine), AT_ERROR);
  EXPECT_EQ(failureLine, line1);
  EXPECT_EQ(std::strlen(reply), 31u);
}

TEST_F(TransactionTest, ReplyThatArrivedBeforeTheWriteIsNeverSeen) {
  // This OK is already waiting when the command goes out. Only discarding input before the write
  // makes the call time out; otherwise the first poll would take it as the answer.
  line->Send("OK\r\n");
  char reply[16] = "untouched";
  EXPECT_EQ(transport::AtCommand(5, "AT", transport::ReplyForm::Fixture, reply, sizeof reply, 500), AT_TIMEOUT);
  EXPECT_STREQ(reply, "untouched");
}

TEST_F(TransactionTest, EmptyEntryAndShortWriteAreSendFailures) {
  char reply[16] = "untouched";
  DWORD start = Now();
  // Port 6 has no open entry and 128 lies outside the table. Both fail before any poll, hence the
  // unchanged tick.
  EXPECT_EQ(transport::AtCommand(6, "AT", transport::ReplyForm::Fixture, reply, sizeof reply, 500), AT_SENDFAIL);
  EXPECT_EQ(transport::AtCommand(128, "AT", transport::ReplyForm::Fixture, reply, sizeof reply, 500), AT_SENDFAIL);
  EXPECT_EQ(Now(), start);  // no waiting
  // The command is four bytes with its CR LF and the line takes two. A partial write counts as not
  // sent, even with an OK scripted.
  line->SetWriteLimit(2);
  device.Answer("AT", {{"OK\r\n", 0}});
  EXPECT_EQ(transport::AtCommand(5, "AT", transport::ReplyForm::Fixture, reply, sizeof reply, 500), AT_SENDFAIL);
  EXPECT_STREQ(reply, "untouched");
}

TEST_F(TransactionTest, CommandLongerThanTheWorkBufferIsRefused) {
  // As long as the work buffer itself, so the CR LF and terminator no longer fit. The refusal
  // precedes the write: no shortened command reaches the line.
  std::string huge(transport::kAtWorkBufferSize, 'A');
  char reply[16] = "untouched";
  EXPECT_EQ(transport::AtCommand(5, huge.c_str(), transport::ReplyForm::Fixture, reply, sizeof reply, 500), AT_SENDFAIL);
  EXPECT_EQ(line->Written(), "");
}

TEST_F(TransactionTest, LongReplyIsCutToTheCallersArea) {
  std::string big(5000, 'x');
  // The verdict starts after 5002 bytes, so it must be judged on the full text before the copy is
  // cut to 127 characters and a terminator.
  device.Answer("AT+EFSR", {{big + "\r\nOK\r\n", 0}});
  char area[128 + 8];
  std::memset(area, '#', sizeof area);
  EXPECT_EQ(transport::AtCommand(5, "AT+EFSR", transport::ReplyForm::Fixture, area, 128, 1000), AT_OK);
  EXPECT_EQ(std::strlen(area), 127u);
  EXPECT_EQ(std::string(area + 128, 8), std::string(8, '#'));  // nothing past the area

  // The exported form fills up to the whole work buffer, keeping the terminator.
  std::string flood(100000, 'y');
  device.Answer("AT+BIG", {{flood, 0}, {"OK", 150}});
  std::vector<char> whole(transport::kAtWorkBufferSize + 16, '#');
  // The flood fills the work buffer before the OK comes at 150, so the OK is never stored or
  // found. A timeout copies nothing, which leaves the first '#' in place.
  EXPECT_EQ(AT_CMD(5, "AT+BIG", whole.data(), 1000), AT_TIMEOUT)
      << "the verdict no longer fits the full buffer";
  EXPECT_EQ(whole[0], '#');
}

// Work buffers are reused from call to call without being cleared: what an
// earlier, longer reply left in one must never become part of a later reply.
TEST_F(TransactionTest, LaterReplyNeverSeesAnEarlierOne) {
  // AT_CMD is not told the size of this area, so it is made as large as the work buffer that
  // bounds the reply.
  std::string whole(transport::kAtWorkBufferSize, '#');
  device.Answer("AT+LONG", {{std::string(3000, 'x') + "\r\nOK\r\n", 0}});
  EXPECT_EQ(AT_CMD(5, "AT+LONG", &whole[0], 1000), AT_OK);
  EXPECT_EQ(std::strlen(whole.c_str()), 3006u);

  // Two bytes arrive without a line end. A judge running past them would meet the filler and the
  // OK of the long reply, so the text must be bounded by the length just read.
  device.Answer("AT+SHORT", {{"AB", 0}});
  char reply[16] = "untouched";
  EXPECT_EQ(transport::AtCommand(5, "AT+SHORT", transport::ReplyForm::Fixture, reply, sizeof reply, 300), AT_TIMEOUT);
  EXPECT_STREQ(reply, "untouched");

  // The second piece must join the first at the third byte, over whatever older text stands there.
  device.Answer("AT+SPLIT", {{"ER", 0}, {"ROR\r\n", 150}});
  EXPECT_EQ(transport::AtCommand(5, "AT+SPLIT", transport::ReplyForm::Fixture, reply, sizeof reply, 1000), AT_ERROR);
  EXPECT_STREQ(reply, "ERROR\r\n");

  // A buffer filled to its end by a flood, then a short reply.
  device.Answer("AT+FLOOD", {{std::string(100000, 'y'), 0}});
  EXPECT_EQ(AT_CMD(5, "AT+FLOOD", &whole[0], 300), AT_TIMEOUT);
  plat::Sleep(1000);
  device.Answer("AT+OK", {{"\r\nOK\r\n", 0}});
  EXPECT_EQ(AT_CMD(5, "AT+OK", &whole[0], 1000), AT_OK);
  EXPECT_STREQ(whole.c_str(), "\r\nOK\r\n");
}

TEST_F(TransactionTest, RetryPausesAndRereadsTheControllerPort) {
  // An empty script keeps the device silent, so all five attempts run their full 300 ms.
  device.Answer("AT+X", {});
  char reply[32] = "";
  DWORD start = Now();
  EXPECT_EQ(transport::AtCommandRetry("AT+X", reply, sizeof reply, 300), AT_TIMEOUT);
  // Before each retry the line settles: an answer to the attempt before may
  // still come, and is not the retry's.
  EXPECT_EQ(Now() - start, 5u * (300 + 200) + 4u * (transport::kSettleQuietMs - 200));
  EXPECT_EQ(device.lines().size(), 5u);

  // First attempt times out, the second answers: one pause only.
  struct SecondTime : zvtest::ScriptedDevice {
    // Leaves the first write unanswered and sends the second its OK after 10 ms, which the poll at
    // 100 ms picks up.
    void OnWrite(plat::MemLine& l, const std::string&) override {
      if (++writes == 2) l.Send("OK\r\n", 10);
    }
    int writes = 0;
  } second;
  line->SetDevice(&second);
  plat::Sleep(transport::kSettleQuietMs);  // "AT+X" timed out: let its line settle
  start = Now();
  EXPECT_EQ(transport::AtCommandRetry("AT+Y", reply, sizeof reply, 300), AT_OK);
  // The failed attempt, the settling time and one poll; no pause follows a success.
  EXPECT_EQ(Now() - start, 300u + transport::kSettleQuietMs + 100u);
  EXPECT_STREQ(reply, "OK\r\n");
  line->SetDevice(&device);

  transport::SetControllerPort(9);  // nothing open there
  start = Now();
  EXPECT_EQ(transport::AtCommandRetry("AT", reply, sizeof reply, 300), AT_SENDFAIL);
  // Nothing was sent, so no late answer can come: the five pauses remain, without settling time.
  EXPECT_EQ(Now() - start, 5u * 200);
}

// A device that answers the first request of a command late, and each later
// one at once: `late` after `lateMs`, then `prompt`.
struct LateFirstAnswer : zvtest::ScriptedDevice {
  LateFirstAnswer(std::string late, uint32_t lateMs, std::string prompt)
      : late(std::move(late)), lateMs(lateMs), prompt(std::move(prompt)) {}
  void OnWrite(plat::MemLine& l, const std::string& bytes) override {
    // The base class records the line, which the tests count through lines().
    ScriptedDevice::OnWrite(l, bytes);
    // Other commands are not counted, so `writes` numbers the AT+A attempts only.
    if (bytes.compare(0, 4, "AT+A") != 0) return;
    if (++writes == 1)
      l.Send(late, lateMs);
    else if (!prompt.empty())
      l.Send(prompt);
  }
  std::string late;
  uint32_t lateMs;
  std::string prompt;
  int writes = 0;
};

TEST_F(TransactionTest, TheLateAnswerOfAFirstAttemptIsNeverTheRetrys) {
  // The OK comes 300 ms after the first attempt gave up at 1000. A retry that read it would end in
  // AT_OK; it must wait the OK out and see its own ERROR. An ERROR is retried too, hence five
  // lines.
  LateFirstAnswer dev("\r\nOK\r\n", 1300, "\r\nERROR\r\n");
  line->SetDevice(&dev);
  char reply[32] = "";
  const DWORD start = Now();
  EXPECT_EQ(transport::AtCommandRetry("AT+A", reply, sizeof reply, 1000), AT_ERROR);
  EXPECT_STREQ(reply, "\r\nERROR\r\n");
  EXPECT_EQ(dev.lines().size(), 5u);
  // The second attempt went out once the first one's answer was in.
  EXPECT_GE(Now() - start, 1300u + 4 * 100u);
  line->SetDevice(&device);
}

TEST_F(TransactionTest, ARetrysLateAnswerIsNeverTheNextCommands) {
  // Every attempt answered 1300 ms late, past its 1000 ms.
  device.Answer("AT+A", {{"\r\nOK\r\n", 1300}});
  device.Answer("AT+B", {{"\r\nERROR\r\n", 0}});
  char reply[32] = "";
  EXPECT_EQ(transport::AtCommandRetry("AT+A", reply, sizeof reply, 1000), AT_TIMEOUT);
  // The fifth attempt gives up at 1000 and its 200 ms pause ends at 1200, but its OK lands at
  // 1300, where the first poll of AT+B would be. So a plain AtCommand must also let the line
  // settle after a timed-out command.
  EXPECT_EQ(transport::AtCommand(5, "AT+B", transport::ReplyForm::Fixture, reply, sizeof reply, 1000), AT_ERROR);
  EXPECT_STREQ(reply, "\r\nERROR\r\n");
  EXPECT_EQ(device.lines(), (std::vector<std::string>{"AT+A", "AT+A", "AT+A", "AT+A", "AT+A", "AT+B"}));
}

class TransactionExTest : public TransactionTest {
 protected:
  int Run(const char* params) { return AT_CMD_Ex(params, &Messages::Collect, &msgs); }
  Messages msgs;
};

TEST_F(TransactionExTest, PercentBecomesQuoteAndOkIsReported) {
  device.Answer("AT+EGMR=1,5,\"123\"", {{"\r\nOK\r\n", 100}});
  DWORD start = Now();
  // ATHead and ATBody are joined into one command, and the body's "%123%" becomes "123" in double
  // quotes.
  EXPECT_EQ(Run(R"(<Item SerialPort="COM5" ATHead="AT+EGMR=1,5," ATBody="%123%" Timeout="3000"/>)"),
            0);
  EXPECT_EQ(line->Written(), "AT+EGMR=1,5,\"123\"\r\n");
  // This export polls every 800 ms, so the OK due at 100 is read at 800.
  EXPECT_EQ(Now() - start, 800u);
  ASSERT_EQ(msgs.texts.size(), 1u);
  EXPECT_EQ(msgs.texts[0], "\r\nOK\r\n");
  EXPECT_EQ(transport::ControllerPort(), 5);
}

// One call and what it must return, report and take. Success reports the reply text, failure a
// fixed one.
struct ExCase {
  const char* params;
  std::vector<Piece> pieces;
  int result;
  const char* message;
  DWORD elapsed;
};

TEST_F(TransactionExTest, OutcomesAndMessages) {
  // A missing attribute ends the call at zero ticks; an empty ATBody is allowed, an absent one is
  // not. With 800 ms polls, an ERROR due at 900 is found at 1600. The timeout must be exceeded to
  // count: 1600 elapsed passes a limit of 1600 but not one of 1500.
  const ExCase cases[] = {
      {R"(<Item ATHead="AT" ATBody="" Timeout="1000"/>)", {}, -1, "Error to config serial port!", 0},
      {R"(<Item SerialPort="COM5" ATBody="" Timeout="1000"/>)", {}, -1, "Error to config ATCMD!", 0},
      {R"(<Item SerialPort="COM5" ATHead="AT" Timeout="1000"/>)", {}, -1, "Error to config ATCMD!", 0},
      {R"(<Item SerialPort="COM5" ATHead="AT" ATBody=""/>)", {}, -1, "Error to config Timeout!", 0},
      {R"(<Item SerialPort="COM6" ATHead="AT" ATBody="" Timeout="1000"/>)", {}, -1,
       "Error to config serial port!", 0},
      {R"(<Item SerialPort="COM5" ATHead="AT" ATBody="" Timeout="0"/>)", {{"OK\r\n", 0}}, 0, "", 0},
      {R"(<Item SerialPort="COM5" ATHead="AT" ATBody="" Timeout="3000"/>)", {{"ERROR", 900}}, -1,
       "Error to find OK!", 1600},
      // Elapsed equal to the timeout: the text so far is reported as success.
      {R"(<Item SerialPort="COM5" ATHead="AT" ATBody="" Timeout="1600"/>)", {{"partial", 0}}, 0,
       "partial", 1600},
      {R"(<Item SerialPort="COM5" ATHead="AT" ATBody="" Timeout="1500"/>)", {}, -1, "Time out!",
       1600},
  };
  for (const ExCase& c : cases) {
    SCOPED_TRACE(c.params);
    device.Answer("AT", c.pieces);
    msgs.texts.clear();
    DWORD start = Now();
    EXPECT_EQ(Run(c.params), c.result);
    EXPECT_EQ(Now() - start, c.elapsed);
    ASSERT_EQ(msgs.texts.size(), 1u);
    EXPECT_EQ(msgs.texts[0], c.message);
    // Lets in what arrives after the call returned, such as the OK of the zero-timeout row, before
    // the next row starts.
    plat::Sleep(2000);
  }
}

TEST(AtParse, StripsSerialReplies) {
  // Line ends go before +EGMR: is looked for, so a prefix split by CR LF is joined and removed
  // too. Quotes of both kinds are dropped and outer blanks trimmed, but the space inside "AB 12"
  // stays. In "OOKK" the middle OK is taken out and the outer O and K remain.
  const std::pair<const char*, const char*> cases[] = {
      {"+EGMR: \"0123456789\"\r\n\r\nOK\r\n", "0123456789"},
      {"\r\n+EG\r\nMR:'AB 12'\r\nOK", "AB 12"},
      {"  \t plain \v\f", "plain"},
      {"OOKK", "OK"},  // removal does not rescan what it joined
      {"", ""},
  };
  for (const auto& c : cases) {
    char out[64];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(AT_Parse(c.first, out), 0);
    EXPECT_STREQ(out, c.second) << c.first;
  }
}

}  // namespace
