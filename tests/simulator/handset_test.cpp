// The handset: its serial record read and written back, and its verdicts.
#include <gtest/gtest.h>

#include "transport/command_transaction.h"

#include "sim_station.h"

namespace {

using transport::AT_ERROR;
using transport::AT_OK;
using transport::AT_TIMEOUT;
using zvsim::kSerialQuery;
using zvsim::Profile;
using zvsim::Verdict;
using zvtest::Sent;
using Texts = std::vector<std::string>;

class HandsetTest : public zvtest::SimStationTest {
 protected:
  void StartOnHandset(Profile p = Profile()) {
    Start(std::move(p));
    ToHandset();
  }
};

TEST_F(HandsetTest, SerialRecordIsReadAndWrittenBack) {
  Profile p;
  p.serialRecord = "SN4711 PCBA PASS";
  StartOnHandset(p);
  EXPECT_EQ(Send(kSerialQuery).reply, "\r\n+EGMR: \"SN4711 PCBA PASS\"\r\n\r\nOK\r\n");

  const std::string marked = "SN4711 PCBA PASS" + std::string(42, ' ') + "Y";
  Sent write = Send("AT+EGMR=1,5,\"" + marked + "\"");
  EXPECT_EQ(write.outcome, AT_OK);
  EXPECT_EQ(write.reply, "\r\nOK\r\n");
  EXPECT_EQ(fixture->HandsetRecord(), marked);
  EXPECT_EQ(fixture->sim().RecordWrites(), (Texts{marked}));
  EXPECT_EQ(Send(kSerialQuery).reply, "\r\n+EGMR: \"" + marked + "\"\r\n\r\nOK\r\n");

  // A write without its quoted record is refused and changes nothing.
  EXPECT_EQ(Send("AT+EGMR=1,5,NOQUOTE").reply, "\r\nERROR\r\n");
  EXPECT_EQ(Send("AT+EGMR=0,7").reply, "\r\nERROR\r\n");
  EXPECT_EQ(fixture->HandsetRecord(), marked);
  EXPECT_EQ(fixture->sim().RecordWrites().size(), 1u);
}

// Another handset put in the fixture holds its own record; replies scripted
// for the write-back cover every record written, and only an answered write
// stores.
TEST_F(HandsetTest, NextHandsetAndScriptedWriteBacks) {
  StartOnHandset(Profile());
  fixture->sim().SetHandsetRecord("SN0002 NEXT");
  EXPECT_EQ(Send(kSerialQuery).reply, "\r\n+EGMR: \"SN0002 NEXT\"\r\n\r\nOK\r\n");
  fixture->sim().Script(zvsim::Path::Handset, "AT+EGMR=1,5,",
                        {Verdict::Raw("\r\nERROR\r\n"), Verdict::Silent()});
  EXPECT_EQ(Send("AT+EGMR=1,5,\"A\"").outcome, AT_ERROR);
  EXPECT_EQ(Send("AT+EGMR=1,5,\"B\"").outcome, AT_TIMEOUT);
  EXPECT_EQ(fixture->HandsetRecord(), "SN0002 NEXT");
  EXPECT_EQ(Send("AT+EGMR=1,5,\"C\"").outcome, AT_OK);
  EXPECT_EQ(fixture->HandsetRecord(), "C");
  EXPECT_EQ(fixture->sim().RecordWrites(), (Texts{"C"}));
}

TEST_F(HandsetTest, SerialQueryCanStaySilent) {
  StartOnHandset(Profile().Handset(kSerialQuery, Verdict::Silent().Times(2)));
  for (int i = 0; i < 2; ++i) {
    Sent s = Send(kSerialQuery, 1000);
    EXPECT_EQ(s.outcome, AT_TIMEOUT);
    // The second waits for the line to settle after the first's time-out.
    EXPECT_EQ(s.elapsed, 1000u + (i ? transport::kSettleQuietMs : 0u));
  }
  EXPECT_EQ(Send(kSerialQuery).outcome, AT_OK);
  EXPECT_EQ(fixture->Lines(zvsim::Path::Handset), (Texts(3, kSerialQuery)));
}

TEST_F(HandsetTest, VerdictsByLineAndByCommandBeforeItsQuotedArgument) {
  Profile p;
  p.Handset("AT+EGMR=1,5,", Verdict::Fail(0));  // every write-back of the record
  p.Handset("AT^ESIMT#", Verdict::Pass("SIM1:1,SIM2:0").Delay(150));
  p.Handset("AT+EFSD=\"0041\"", Verdict::Fail(4));
  StartOnHandset(p);
  EXPECT_EQ(Send("AT+EGMR=1,5,\"NEW\"").reply, "\r\nERROR\r\n");
  EXPECT_EQ(fixture->HandsetRecord(), "ZV00000001 BARCODE");
  EXPECT_TRUE(fixture->sim().RecordWrites().empty());
  EXPECT_EQ(Send(kSerialQuery).outcome, AT_OK);

  Sent sim = Send("AT^ESIMT#");
  EXPECT_EQ(sim.reply, "\r\nSIM1:1,SIM2:0\r\n\r\nOK\r\n");
  EXPECT_EQ(sim.elapsed, 200u);
  Sent removal = Send("AT+EFSD=\"0041\"");
  EXPECT_EQ(removal.outcome, AT_ERROR);
  EXPECT_EQ(removal.reply, "\r\n+CME ERROR: 4\r\n");
  EXPECT_EQ(Send("AT+EFSD=\"0042\"").reply, "\r\nERROR\r\n");  // a command it lacks
  EXPECT_EQ(Send("AT").reply, "\r\nOK\r\n");
}

}  // namespace
