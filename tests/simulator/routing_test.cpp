// The fixture's switch: RTS decides which device a line reaches.
#include <gtest/gtest.h>

#include "sim_station.h"

namespace {

using transport::AT_ERROR;
using transport::AT_OK;
using zvsim::Path;
using Texts = std::vector<std::string>;
using zvtest::Sent;

class RoutingTest : public zvtest::SimStationTest {};

TEST_F(RoutingTest, EachLineReachesTheDeviceRtsPointsAt) {
  Start();
  DWORD t0 = plat::GetTickCount();

  Sent wrongPath = Send(zvsim::kSerialQuery);  // RTS on: the controller gets the handset's command
  EXPECT_EQ(wrongPath.outcome, AT_ERROR);
  EXPECT_EQ(wrongPath.reply, "ERROR NO.0400 \"INVALID_CMD\"\r\n");

  ToHandset();
  Sent version = Send("HW@GETVER");  // RTS off: the phone does not know fixture requests
  EXPECT_EQ(version.outcome, AT_ERROR);
  EXPECT_EQ(version.reply, "\r\nERROR\r\n");
  Sent serial = Send(zvsim::kSerialQuery);
  EXPECT_EQ(serial.outcome, AT_OK);
  EXPECT_EQ(serial.reply, "\r\n+EGMR: \"ZV00000001 BARCODE\"\r\n\r\nOK\r\n");

  ToController();
  Sent ok = Send("HW@GETVER");
  EXPECT_EQ(ok.outcome, AT_OK);
  EXPECT_EQ(ok.reply, "V1.02.3\r\nOK\r\n");

  EXPECT_EQ(fixture->Lines(Path::Controller), (Texts{"AT+EGMR=0, 5", "HW@GETVER"}));
  EXPECT_EQ(fixture->Lines(Path::Handset), (Texts{"HW@GETVER", "AT+EGMR=0, 5"}));
  std::vector<zvsim::Exchange> log = fixture->sim().Log();
  ASSERT_EQ(log.size(), 4u);
  // Each transaction writes at once and lasts one 100 ms poll.
  for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].tick, t0 + 100 * i) << i;
  EXPECT_EQ(log[0].path, Path::Controller);
  EXPECT_EQ(log[1].path, Path::Handset);
  EXPECT_EQ(log[2].reply.bytes, serial.reply);
}

TEST_F(RoutingTest, LinesAreAssembledAcrossWritesPerDevice) {
  Start();
  // Bytes written to the controller's path: a line in three pieces.
  fixture->OnWrite(*fixture->line(), "HW@GE");
  fixture->OnWrite(*fixture->line(), "TVER\r");
  EXPECT_TRUE(fixture->sim().Log().empty());
  fixture->OnWrite(*fixture->line(), "\nHW@MIC\r\nHW@F");
  EXPECT_EQ(fixture->Lines(Path::Controller), (Texts{"HW@GETVER", "HW@MIC"}));
  EXPECT_EQ(fixture->line()->InputQueued(), std::string("V1.02.3\r\nOK\r\nOK\r\n").size());
}

TEST(RouteByContent, FixtureRequestsToTheControllerTheRestToTheHandset) {
  EXPECT_EQ(zvsim::RouteByContent("HW@GETVER"), Path::Controller);
  EXPECT_EQ(zvsim::RouteByContent("HW@INIT ABC /PWT 3"), Path::Controller);
  EXPECT_EQ(zvsim::RouteByContent("INVALID_CMD"), Path::Controller);
  EXPECT_EQ(zvsim::RouteByContent("AT+EGMR=0, 5"), Path::Handset);
  EXPECT_EQ(zvsim::RouteByContent("hw@getver"), Path::Handset);
  EXPECT_EQ(zvsim::RouteByContent("XHW@GETVER"), Path::Handset);
  EXPECT_EQ(zvsim::RouteByContent(""), Path::Handset);
}

}  // namespace
