// The handset's self-test items through AT_MMI_TEST against the simulated
// handset: the verdict rules, the commands in order, their pauses.
#include <gtest/gtest.h>

#include "transport/command_transaction.h"
#include "fixture/handset_items.h"
#include "handset_fixture.h"

namespace hstest {
namespace {

using namespace dispatch;
using namespace kinds;
using zvsim::Profile;
using zvsim::Verdict;

const Texts kSimLines = {"AT^ESIMT#", "AT^ESIMT!#"};

class SelfTestItems : public HandsetItemTest {};

TEST_F(SelfTestItems, SimSlotsWithAndWithoutSingleCard) {
  const struct {
    bool sim1, sim2;
    const char* single;  // null: no "IsSingleCard"
    int result;
  } cases[] = {
      {true, true, nullptr, TR_OK},     {true, false, nullptr, TR_SIM2},
      {false, true, nullptr, TR_SIM1},  {false, false, nullptr, TR_SIM1_2},
      {true, false, "1", TR_OK},        {false, true, "1", TR_SIM1},
      {false, false, "1", TR_SIM1},     {true, false, "0", TR_SIM2},
      {true, false, "2 slots?", TR_OK}, {true, false, "one", TR_SIM2},  // no number reads 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sim1) + std::to_string(c.sim2) + (c.single ? c.single : "-"));
    Profile p;
    p.sim1 = c.sim1;
    p.sim2 = c.sim2;
    Start(p);
    ParamList own;
    if (c.single) own.push_back({"IsSingleCard", c.single});
    EXPECT_EQ(Run("HW@SIM", own), c.result);
    EXPECT_EQ(HandsetLines(), kSimLines);
    EXPECT_EQ(ShownTime(), "0.20S");
  }
}

TEST_F(SelfTestItems, OnlyTheCharacterRightAfterEachColonCounts) {
  const struct {
    const char* reply;
    const char* single;
    int result;
  } cases[] = {
      {"\r\nSIM1 SIM2\r\nOK\r\n", nullptr, TR_SIM1_2},        // no colon at all
      {"\r\nSIM1:1 SIM2:1\r\nOK\r\n", nullptr, TR_OK},
      {"\r\nSIM1: 1 SIM2: 1\r\nOK\r\n", nullptr, TR_SIM1_2},  // a blank before the digit
      {"\r\nSIM1:1 SIM2: 1\r\nOK\r\n", nullptr, TR_SIM2},
      {"\r\nSIM1:1 SIM2:\r\nOK\r\n", nullptr, TR_SIM2},      // the line ends at the colon
      {"\r\nSIM1:\r\nOK\r\n", "1", TR_SIM1},
      {"\r\n+ESIMT: SIM1:1,SIM2:1\r\nOK\r\n", nullptr, TR_SIM1},  // the first colon is the prefix's
      {"\r\nSIM1:1::1\r\nOK\r\n", nullptr, TR_SIM2},          // the next colon, not the next flag
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    Start(Profile().Handset("AT^ESIMT#", Verdict::Raw(c.reply)));
    ParamList own;
    if (c.single) own.push_back({"IsSingleCard", c.single});
    EXPECT_EQ(Run("HW@SIM", own), c.result);
    EXPECT_EQ(HandsetLines(), kSimLines);
  }
}

TEST_F(SelfTestItems, SimFlagsBeyondTheReplyAreaAreNotSeen) {
  // The item's area holds 127 bytes of the reply: a second flag beyond them is missing.
  const std::string reply = "\r\nSIM1:1" + std::string(130, ' ') + "SIM2:1\r\nOK\r\n";
  Start(Profile().Handset("AT^ESIMT#", Verdict::Raw(reply)));
  EXPECT_EQ(Run("HW@SIM", {}), TR_SIM2);
}

constexpr DWORD kSettleExtra = transport::kSettleQuietMs - transport::kRetryPauseMs;

TEST_F(SelfTestItems, FailedStartOrStopCommandsDecideTheResult) {
  const struct {
    const char* what;
    const char* command;
    const char* key;
    Verdict verdict;
    int result;
    Texts lines;
    DWORD elapsed;
  } cases[] = {
      // A retry after a time-out waits, beyond its 200 ms pause, until the line
      // has settled.
      {"SIM start refused", "HW@SIM", "AT^ESIMT#", Verdict::Fail(0), TR_AT_CMD_FAIL,
       Texts(5, "AT^ESIMT#"), 5 * 300},
      {"SIM start silent", "HW@SIM", "AT^ESIMT#", Verdict::Silent(), TR_AT_FAIL,
       Texts(5, "AT^ESIMT#"), 5 * 5200 + 4 * kSettleExtra},
      {"SIM stop refused", "HW@SIM", "AT^ESIMT!#", Verdict::Fail(10), TR_AT_CMD_FAIL,
       {"AT^ESIMT#", "AT^ESIMT!#", "AT^ESIMT!#", "AT^ESIMT!#", "AT^ESIMT!#", "AT^ESIMT!#"},
       100 + 5 * 300},
      {"card start silent", "HW@TCARD", "AT^ESDT#", Verdict::Silent(), TR_AT_FAIL,
       Texts(5, "AT^ESDT#"), 5 * 1200 + 4 * kSettleExtra},
      {"card stop silent", "HW@TCARD", "AT^ESDT!#", Verdict::Silent(), TR_AT_FAIL,
       {"AT^ESDT#", "AT^ESDT!#", "AT^ESDT!#", "AT^ESDT!#", "AT^ESDT!#", "AT^ESDT!#"},
       100 + 5 * 1200 + 4 * kSettleExtra},
      {"charge start refused", "HW@CHG", "AT^ECHARGE#", Verdict::Fail(0), TR_AT_CMD_FAIL,
       Texts(5, "AT^ECHARGE#"), 5 * 300},
      {"charge stop refused", "HW@CHG", "AT^ECHARGE!#", Verdict::Fail(0), TR_AT_CMD_FAIL,
       {"AT^ECHARGE#", "AT^ECHARGE!#", "AT^ECHARGE!#", "AT^ECHARGE!#", "AT^ECHARGE!#",
        "AT^ECHARGE!#"},
       100 + 5 * 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start(Profile().Handset(c.key, c.verdict));
    EXPECT_EQ(Run(c.command, {}), c.result);
    EXPECT_EQ(HandsetLines(), c.lines);
    EXPECT_EQ(Elapsed(), c.elapsed);
  }
}

TEST_F(SelfTestItems, MissingMemoryCardFailsWithOne) {
  const struct {
    bool card;
    const char* raw;  // null: the handset's own answer
    int result;
  } cases[] = {
      {true, nullptr, TR_OK},
      {false, nullptr, TR_FAIL},  // 1, not the catalogue's T-card error
      {true, "\r\nTCARD: 1\r\nOK\r\n", TR_FAIL},
      {true, "\r\nTCARD:1:0\r\nOK\r\n", TR_OK},
  };
  for (const auto& c : cases) {
    Profile p;
    p.tcard = c.card;
    if (c.raw) p.Handset("AT^ESDT#", Verdict::Raw(c.raw));
    Start(p);
    EXPECT_EQ(Run("HW@TCARD", {}), c.result);
    EXPECT_EQ(HandsetLines(), (Texts{"AT^ESDT#", "AT^ESDT!#"}));
  }
}

TEST_F(SelfTestItems, ChargerIsPolledEvery300MsUntil3000MsHavePassed) {
  const struct {
    int afterPolls;
    int result;
    std::vector<DWORD> polls;
    DWORD stop;
  } cases[] = {
      {0, TR_OK, {0}, 100},
      {3, TR_OK, {0, 400, 800, 1200}, 1300},
      // Each poll is answered at its first 100 ms look, then the 300 ms pause:
      // the eighth ends at 3200, past the window.
      {-1, TR_FAIL, {0, 400, 800, 1200, 1600, 2000, 2400, 2800}, 3200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.afterPolls);
    Profile p;
    p.chargeAfterPolls = c.afterPolls;
    Start(p);
    EXPECT_EQ(Run("HW@CHG", {}), c.result);
    EXPECT_EQ(HandsetTicks("AT^ECHARGE#"), c.polls);
    EXPECT_EQ(HandsetTicks("AT^ECHARGE!#"), std::vector<DWORD>{c.stop});
    EXPECT_EQ(HandsetLines().back(), "AT^ECHARGE!#");
  }
}

TEST_F(SelfTestItems, ChargerPollsThatTakeLongerStillEndTheWindow) {
  // A slow charger detection: each poll answered 900 ms late.
  Profile p;
  p.chargeAfterPolls = -1;
  p.Handset("AT^ECHARGE#", Verdict::Pass().Delay(900));
  Start(p);
  EXPECT_EQ(Run("HW@CHG", {}), TR_FAIL);
  EXPECT_EQ(HandsetTicks("AT^ECHARGE#"), (std::vector<DWORD>{0, 1200, 2400}));
  EXPECT_EQ(HandsetTicks("AT^ECHARGE!#"), std::vector<DWORD>{3600});
}

TEST_F(SelfTestItems, BluetoothPassesOnFoundWhateverElseTheReplySays) {
  const struct {
    const char* what;
    bool finds;
    Verdict scan;
    Verdict stop;
    std::string timeout;
    int result;
    int sends;
    DWORD elapsed;
  } cases[] = {
      {"found", true, Verdict::Pass().Times(0), Verdict::Pass(), "3000", TR_OK, 1, 1700},
      {"nothing found", false, Verdict::Pass(), Verdict::Pass(), "3000", TR_FAIL, 2, 1800},
      {"found beside ERROR", true, Verdict::Raw("\r\nFound\r\nERROR\r\n"), Verdict::Pass(),
       "3000", TR_OK, 1, 1700},
      {"found in an error report", true, Verdict::Raw("\r\n+CME ERROR: Found\r\n"),
       Verdict::Pass(), "3000", TR_OK, 1, 1700},
      // The second scan and the stop command wait for the line to settle after
      // a silent scan.
      {"silent scan", true, Verdict::Silent(), Verdict::Pass(), "2000", TR_FAIL, 2,
       2 * 2000 + 2 * transport::kSettleQuietMs + 100 + 1500},
      {"stop command lost", true, Verdict::Pass(), Verdict::Silent(), "3000", TR_OK, 1,
       100 + 5 * 1200 + 4 * kSettleExtra + 1500},
      // The first scan's late report is its own, never the second scan's: the
      // second waits for it, drops it, and is itself answered too late.
      {"found after the time limit", true, Verdict::Pass().Delay(1500), Verdict::Pass(), "1000",
       TR_FAIL, 2, 1000 + 500 + 1000 + transport::kSettleQuietMs + 100 + 1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Profile p;
    p.bluetoothFinds = c.finds;
    p.Handset("AT^EBLUTOTH#", c.scan).Handset("AT^EBLUTOTH!#", c.stop);
    Start(p);
    EXPECT_EQ(Run("HW@BLUTOTH", {}, c.timeout), c.result);
    EXPECT_EQ(HandsetTicks("AT^EBLUTOTH#").size(), static_cast<size_t>(c.sends));
    EXPECT_EQ(HandsetLines()[static_cast<size_t>(c.sends)], "AT^EBLUTOTH!#");
    EXPECT_EQ(Elapsed(), c.elapsed);
  }
}

TEST_F(SelfTestItems, NoItemTalksToTheHandsetWithoutItsPath) {
  Start(Profile());
  ASSERT_EQ(transport::ComPortClose(kPort), 0);  // the switch now fails
  using Entry = kinds::TestHandler;
  const Entry entries[] = {fixture::SimCardItem, fixture::TCardItem, fixture::ChargeItem,
                           fixture::BluetoothItem, fixture::MusicItem};
  for (Entry entry : entries) {
    CTestArgs args;
    args.params = zvtest::ItemBlock({{"MusicPath", "E:\\Music"}});
    args.timeoutMs = 1000;
    std::string text;
    EXPECT_EQ(entry(dispatch::ItemServices(), args, text), TR_PORT_SWITCH_FAIL);
    EXPECT_EQ(text, "");
  }
  EXPECT_TRUE(HandsetLines().empty());
  EXPECT_EQ(Elapsed(), 0u);
}

TEST_F(SelfTestItems, AnOversizedSlotSettingIsAConfigurationError) {
  Start(Profile());
  EXPECT_EQ(Run("HW@SIM", {{"IsSingleCard", std::string(200, '1')}}), TR_CONFIG_PARAM);
  EXPECT_TRUE(HandsetLines().empty());
}

}  // namespace
}  // namespace hstest
