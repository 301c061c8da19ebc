// The reply judge of the plug-in's own requests, from captured replies of
// fixture controllers and handsets and their near misses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/command_transaction.h"

namespace {

using transport::AT_ERROR;
using transport::AT_OK;
using transport::kNoVerdict;
using transport::ReplyForm;

TEST(ReplyJudge, OneLine) {
  constexpr int kBoth = 99;  // the same verdict in either form
  const struct {
    const char* line;
    int fixture;
    int handset;
  } cases[] = {
      {"OK", AT_OK, kBoth},
      {"  OK\t", AT_OK, kBoth},
      {"K", AT_OK, kBoth},                       // the 'O' lost on the line
      {" K ", AT_OK, kBoth},
      {"OK \"FX0001\"", AT_OK, kNoVerdict},      // the controller's device ID
      {"OK \"X=10 Y=20\"", AT_OK, kNoVerdict},   // its touch panel report
      {"\"all fine\" OK", AT_OK, kNoVerdict},
      {"V1.02.3 OK", AT_OK, kNoVerdict},
      {"STATUS OK", AT_OK, kNoVerdict},          // a handset's information line
      {"ERROR", AT_ERROR, kBoth},
      {"+CME ERROR: 3", AT_ERROR, kBoth},
      {"+CME ERROR: NOK", AT_ERROR, kBoth},
      {"+CMS ERROR: 500", AT_ERROR, kBoth},
      {"ERROR NO.0100 STUCK", AT_ERROR, kBoth},
      {"ERROR NO.01080001FFFF \"NOK\"", AT_ERROR, kBoth},
      {"ERROR \"NOK\"", AT_ERROR, kBoth},
      {"\"LOOK\" ERROR NO.0100", AT_ERROR, kBoth},
      {"OK ERROR", AT_ERROR, kBoth},             // a line holding ERROR fails, whatever else it holds
      {"BROKEN", kNoVerdict, kBoth},
      {"BOOK", kNoVerdict, kBoth},
      {"NOK", kNoVerdict, kBoth},
      {"STUCK", kNoVerdict, kBoth},
      {"OKAY", kNoVerdict, kBoth},
      {"KK", kNoVerdict, kBoth},
      {"K K", kNoVerdict, kBoth},
      {"PACK K", kNoVerdict, kBoth},
      {"ok", kNoVerdict, kBoth},
      {"\"OK\"", kNoVerdict, kBoth},
      {"OK\"FX0001\"", kNoVerdict, kBoth},
      {"+EGMR: \"ZV00000001 BOOK PCBA\"", kNoVerdict, kBoth},
      {"+EGMR: \"OK\"", kNoVerdict, kBoth},
      {"ERR OR", kNoVerdict, kBoth},
      {"error", kNoVerdict, kBoth},
      {"", kNoVerdict, kBoth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const size_t len = std::string(c.line).size();
    EXPECT_EQ(transport::JudgeReplyLine(c.line, len, ReplyForm::Fixture), c.fixture);
    EXPECT_EQ(transport::JudgeReplyLine(c.line, len, ReplyForm::Handset),
              c.handset == kBoth ? c.fixture : c.handset);
  }
  // A NUL is a byte of the line like any other: "\0OK" is not "OK".
  EXPECT_EQ(transport::JudgeReplyLine("\0OK", 3, ReplyForm::Fixture), kNoVerdict);
}

// Pieces as they arrive poll by poll: the verdict after each, and the
// deciding line once there is one.
TEST(ReplyJudge, GrowingReplies) {
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<int> verdicts;
    std::string line;  // the deciding line
  } cases[] = {
      {"handset OK", {"\r\n", "OK\r\n"}, {kNoVerdict, AT_OK}, "OK"},
      {"CR and LF apart", {"\r\nOK\r", "\n"}, {kNoVerdict, AT_OK}, "OK"},
      {"drip-fed failure holding OK", {"\"LOOK\"", " ERR", "OR NO.0100\r\n"},
       {kNoVerdict, kNoVerdict, AT_ERROR}, "\"LOOK\" ERROR NO.0100"},
      {"record cut at BOOK", {"\r\n+EGMR: \"ZV00000001 BOOK", " PCBA STATION7\"\r\n", "\r\nOK\r\n"},
       {kNoVerdict, kNoVerdict, AT_OK}, "OK"},
      {"information then ERROR", {"\r\nBOOK\r\n\r\nERROR\r\n"}, {AT_ERROR}, "ERROR"},
      {"version then OK", {"V1.02.3\r\nOK\r\n"}, {AT_OK}, "OK"},
      {"information holding OK, then ERROR", {"\r\nSTATUS OK\r\n", "\r\nERROR\r\n"},
       {kNoVerdict, AT_ERROR}, "ERROR"},
      {"no line end", {"OK", " "}, {kNoVerdict, kNoVerdict}, ""},
      {"the first deciding line", {"OK\r\nERROR\r\n"}, {AT_OK}, "OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport::ReplyJudge judge(ReplyForm::Handset);
    std::string text;
    int verdict = kNoVerdict;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      text += c.pieces[i];
      verdict = judge.Look(text.data(), text.size());
      EXPECT_EQ(verdict, c.verdicts[i]) << "after piece " << i;
    }
    if (verdict != kNoVerdict) {
      EXPECT_EQ(text.substr(judge.lineStart(), judge.lineEnd() - judge.lineStart()), c.line);
    }
  }
}

// Fed byte by byte, a reply gives the verdict it gives whole.
TEST(ReplyJudge, ByteByByteAsWhole) {
  for (const std::string reply :
       {"\r\n+CME ERROR: NOK\r\n", "\r\nSIM1:1,SIM2:1\r\n\r\nOK\r\n", "ERROR NO.0100 STUCK\r\n",
        "\r\nK\r\n", "BROKEN\r\nNOK\r\n"}) {
    SCOPED_TRACE(reply);
    transport::ReplyJudge whole(ReplyForm::Fixture), drip(ReplyForm::Fixture);
    const int expected = whole.Look(reply.data(), reply.size());
    int verdict = kNoVerdict;
    for (size_t n = 1; n <= reply.size() && verdict == kNoVerdict; ++n) verdict = drip.Look(reply.data(), n);
    EXPECT_EQ(verdict, expected);
    EXPECT_EQ(drip.lineEnd(), whole.lineEnd());
  }
}

}  // namespace
