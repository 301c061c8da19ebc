// The handset file operations: the exact command each sends, the retries,
// the reply area's bound, and what is refused before anything is sent.
#include "transport/handset_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "support/plugin_state.h"
#include "support/scripted_device.h"
#include "transport/command_transaction.h"
#include "transport/port_table.h"

namespace {

using namespace transport;
using Op = std::function<int(char* reply, size_t size, unsigned int timeoutMs)>;

const std::string kOk = "\r\nOK\r\n";

// Runs each operation against a scripted handset on an in-memory port. Do is the common path: it
// clears the line's log, calls the operation on a marked reply area and returns outcome, text and
// elapsed ticks, which the tests compare with what the line recorded.
class HandsetFilesTest : public zvtest::PluginTest {
 protected:
  // The order matters: the line and its device must exist before the port is opened, and the port
  // must be open before it is selected. Port 5 serves as both controller and handset port. Success
  // is 0 for the open but 1 for the selection.
  void SetUp() override {
    PluginTest::SetUp();
    line = plat::RegisterMemPort(5);
    line->SetDevice(&handset);
    ASSERT_EQ(ComPortOpen(5, 115200), 0);
    SetControllerPort(5);
    ASSERT_EQ(ComPortSelectHandset(5), 1);
  }
  struct Result {
    int outcome;
    std::string reply;
    DWORD elapsed;
  };
  Result Do(const Op& op, size_t size = 256, unsigned int timeoutMs = 1000) {
    line->ClearWritten();
    // Runs before t0 is taken, so the wait isn't part of the measured time.
    plat::Sleep(transport::kSettleQuietMs);  // a time-out before costs this operation nothing
    // An operation that writes nothing leaves size - 1 'x' characters, 255 by default, and the
    // final NUL keeps c_str() inside the area.
    std::string area(size, 'x');
    area.back() = '\0';
    DWORD t0 = plat::GetTickCount();
    int outcome = op(&area[0], size, timeoutMs);
    // Members in braces are evaluated from left to right, and the reply is cut at its first NUL.
    return {outcome, area.c_str(), plat::GetTickCount() - t0};
  }

  std::shared_ptr<plat::MemLine> line;
  zvtest::ScriptedDevice handset;
};

TEST_F(HandsetFilesTest, EachOperationSendsItsCommand) {
  using std::placeholders::_1;
  using std::placeholders::_2;
  using std::placeholders::_3;
  // Each bind fixes the name or drive letter and leaves the three arguments of Op open. The drive
  // commands carry the character code of the upper-case letter, so 'e' sends 69.
  const struct {
    Op op;
    std::string command;
  } cases[] = {
      {HsSetUcs2, "AT+CSCS=\"UCS2\""},
      {HsFileAccessBegin, "AT+ESUO=3"},
      {HsFileAccessEnd, "AT+ESUO=4"},
      {HsListRoot, "AT+EFSL"},
      {std::bind(HsListFolder, "0043003A005C", _1, _2, _3), "AT+EFSL=\"0043003A005C\""},
      {std::bind(HsFolderCreate, "0049006D0061006700650073", _1, _2, _3),
       "AT+EFSF=0,\"0049006D0061006700650073\""},
      {std::bind(HsFolderRemove, "0049006D0061006700650073", _1, _2, _3),
       "AT+EFSF=1,\"0049006D0061006700650073\""},
      {std::bind(HsFolderEnter, "0043003A", _1, _2, _3), "AT+EFSF=2,\"0043003A\""},
      {std::bind(HsFileRead, "0061002E006A00700067", _1, _2, _3),
       "AT+EFSR=\"0061002E006A00700067\""},
      {std::bind(HsFileDelete, "0061002E006A00700067", _1, _2, _3),
       "AT+EFSD=\"0061002E006A00700067\""},
      {std::bind(HsDriveSpace, 'C', _1, _2, _3), "AT+EFS=67"},
      {std::bind(HsDriveSpace, 'e', _1, _2, _3), "AT+EFS=69"},
      {std::bind(HsDriveSpace, 'G', _1, _2, _3), "AT+EFS=71"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    handset.Answer(c.command, {{kOk, 0}});
    Result r = Do(c.op);
    EXPECT_EQ(r.outcome, AT_OK);
    EXPECT_EQ(r.reply, kOk);
    // Comparing the whole log also proves that a successful command is sent only once.
    EXPECT_EQ(line->Written(), c.command + "\r\n");
    EXPECT_EQ(r.elapsed, 100u);  // the first poll sees the answer
  }
}

TEST_F(HandsetFilesTest, EveryOperationRetriesWithTheCallersTimeout) {
  // Silent: five attempts of 700 ms, each followed by 200 ms, and before
  // each retry the line settles in case the attempt before is answered late.
  Result r = Do(HsListRoot, 256, 700);
  EXPECT_EQ(r.outcome, AT_TIMEOUT);
  // The 200 ms pause after an attempt counts towards the settling time, so each of the four
  // retries adds only the remainder to the 5 * 900 = 4500 ms.
  EXPECT_EQ(r.elapsed, 5u * (700 + 200) + 4u * (transport::kSettleQuietMs - 200));
  EXPECT_EQ(handset.lines(), std::vector<std::string>(5, "AT+EFSL"));
  EXPECT_EQ(r.reply, std::string(255, 'x'));  // left as it was

  handset.Answer("AT+ESUO=3", {{"\r\nERROR\r\n", 0}});
  r = Do(HsFileAccessBegin);
  EXPECT_EQ(r.outcome, AT_ERROR);
  EXPECT_EQ(r.reply, "\r\nERROR\r\n");
  // An answered attempt needs no settling: five times one 100 ms poll and the 200 ms pause make
  // 1500 ms.
  EXPECT_EQ(r.elapsed, 5u * (100 + 200));
}

// An area of 8 holds seven characters, CR LF and "+EFSL", plus the NUL. The outcome is still AT_OK
// although the OK lies beyond the cut, so it can't be judged from the caller's copy.
TEST_F(HandsetFilesTest, TheReplyIsCutToTheCallersArea) {
  const std::string listing = "\r\n+EFSL: \"0043003A005C\", 0, 8\r\n" + kOk;
  handset.Answer("AT+EFSL", {{listing, 0}});
  Result r = Do(HsListRoot, 8);
  EXPECT_EQ(r.outcome, AT_OK);
  EXPECT_EQ(r.reply, listing.substr(0, 7));
}

TEST_F(HandsetFilesTest, NamesThatWouldSplitTheCommandAreNotSent) {
  using std::placeholders::_1;
  using std::placeholders::_2;
  using std::placeholders::_3;
  // A quote would end the argument early and a line break would start a second command. In the
  // last name the literal is split because \0 followed by 00 would be read as one octal escape;
  // the length 9 keeps the embedded NUL.
  const std::string bad[] = {"0041\"", "0041\r\nAT+EFSD=\"0042", "0041\n",
                             std::string("0041\0" "0042", 9)};
  for (const std::string& name : bad) {
    const Op ops[] = {std::bind(HsListFolder, name, _1, _2, _3),
                      std::bind(HsFolderCreate, name, _1, _2, _3),
                      std::bind(HsFolderRemove, name, _1, _2, _3),
                      std::bind(HsFolderEnter, name, _1, _2, _3),
                      std::bind(HsFileRead, name, _1, _2, _3),
                      std::bind(HsFileDelete, name, _1, _2, _3)};
    for (const Op& op : ops) {
      Result r = Do(op);
      EXPECT_EQ(r.outcome, AT_SENDFAIL) << name;
      EXPECT_EQ(line->Written(), "") << name;
      // No time passes, so a refused name isn't retried either.
      EXPECT_EQ(r.elapsed, 0u);
      EXPECT_EQ(r.reply, std::string(255, 'x'));
    }
  }
}

// DriveSpaceCode gives 0 for a letter it refuses, and HsDriveSpace must then fail without writing
// to the line. '\xC3' is negative where char is signed, which tests the lower end of the range
// check.
TEST_F(HandsetFilesTest, DriveLettersOutsideCToGAreNotSent) {
  const struct {
    char letter;
    int code;
  } cases[] = {{'C', 67}, {'c', 67}, {'D', 68}, {'d', 68}, {'E', 69}, {'f', 70}, {'g', 71},
               {'A', 0},  {'B', 0},  {'H', 0},  {'z', 0},  {'1', 0},  {' ', 0}, {'\0', 0},
               {'\xC3', 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(DriveSpaceCode(c.letter), c.code) << static_cast<int>(c.letter);
    // Accepted letters stop here because this test scripts no answer for them.
    if (c.code != 0) continue;
    using std::placeholders::_1;
    using std::placeholders::_2;
    using std::placeholders::_3;
    Result r = Do(std::bind(HsDriveSpace, c.letter, _1, _2, _3));
    EXPECT_EQ(r.outcome, AT_SENDFAIL);
    EXPECT_EQ(line->Written(), "");
  }
}

// A result of 0 is ambiguous: it stands for a reply that can't be read as well as for a drive with
// no space. The oversized number is limited to a quarter of the 64-bit maximum,
// 2305843009213693951.
TEST(DriveSpaceReply, TheNumberAfterTheFirstColonAndBlank) {
  const struct {
    const char* reply;
    long long value;
  } cases[] = {
      {"\r\n+EFS: 7340032\r\n\r\nOK\r\n", 7340032},
      {"\r\n+EFS:   512KB\r\n\r\nOK\r\n", 512},     // blanks skipped, digits up to a letter
      {"\r\n+EFS: -20\r\n", -20},
      {"\r\n+EFS:7340032\r\n\r\nOK\r\n", 0},       // no ": "
      {"+EFS: 7340032 OK", 0},                     // no CR LF
      {"\r\n+EFS: free\r\n", 0},
      {"a: 1: 2\r\n", 1},                          // the first ": " counts
      {"\r\n+EFS: 99999999999999999999999\r\n", 0x7fffffffffffffffLL / 4},  // saturates
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DriveSpaceValue(c.reply), c.value) << c.reply;
  EXPECT_EQ(DriveSpaceValue(nullptr), 0);
}

// The text is kept up to and including its last line end, so one without any line end becomes
// empty. The result is true only if something was removed, hence false for text that was empty
// already.
TEST(UnfinishedLine, ACutListingLosesItsUnfinishedLine) {
  const struct {
    std::string in;
    bool cut;
    std::string out;
  } cases[] = {
      {"a\r\nb\r\n", false, "a\r\nb\r\n"},
      {"a\r\n+EFSL: \"00", true, "a\r\n"},
      {"+EFSL: \"00", true, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(DropUnfinishedLine(s), c.cut) << c.in;
    EXPECT_EQ(s, c.out);
  }
}

}  // namespace
