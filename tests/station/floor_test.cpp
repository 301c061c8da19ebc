// The floor of a handset run: what passing items must spend; a failed item
// may stop at its first answer and adds nothing, so the floor never stands
// above the wall time. Every kind counts, the camera items with the time
// they give the handset for the photo.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "floor_accounting.h"
#include "plan.h"
#include "runner.h"

namespace zvstation {
namespace {

PlanItem Item(const char* command, long long timeoutMs = 0) {
  PlanItem item;
  item.command = command;
  item.kind = FindKind(command);
  item.timeoutMs = timeoutMs;
  return item;
}

TEST(Floor, PassingItemsCountTheirKindsFloorFailedOnesNothing) {
  struct Case {
    const char* command;
    long long timeoutMs;
    bool passed;
    double ms;
  } cases[] = {
      {"HW@KBD", 3000, true, 100},        {"HW@KBD", 3000, false, 0},
      {"HW@KLT", 3000, true, 1200},       {"HW@KLT", 3000, false, 0},
      {"HW@EARMANUL", 0, true, 6200},     {"HW@HALL", 0, true, 1000},
      {"HW@BLUTOTH", 3000, true, 1700},   {"HW@CMR", 1000, true, 1000 + 4900},
      {"HW@CMR", 1000, false, 0},         {"HW@SCMR", 2500, true, 2500 + 4900},
      {"HW@CMRAUTO", 1000, true, 1000 + 3900}, {"HW@SCMRAUTO", 0, true, 3900},
      {"HW@CMRSPECIAL", 1000, true, 1000 + 6400}, {"HW@MAKEIMG", 1000, true, 1000 + 4900},
  };
  for (const Case& c : cases) {
    FloorCount f;
    PlanItem item = Item(c.command, c.timeoutMs);
    ASSERT_NE(item.kind, nullptr);
    f.Dispatched(item, c.passed);
    EXPECT_EQ(f.ms(), c.ms) << c.command << (c.passed ? " passed" : " failed");
  }
  FloorCount f;
  f.SetupDone();
  f.Dispatched(Item("HW@INIT", 10000), true);
  f.Dispatched(Item("HW@KBD"), false);
  f.Dispatched(Item("HW@CMRAUTO", 1000), true);
  f.Dispatched(Item("HW@DEINIT"), true);
  EXPECT_EQ(f.ms(), kSetupFloorMs + 200 + 4900 + 100);
}

TEST(Floor, APlansTimeoutReachesTheCameraItemsFloor) {
  const std::string text =
      "<TestPlan>\n<Station SerialPort=\"COM5\" Baudrate=\"115200\" TarVer=\"V1\" Window=\"1\" Timeout=\"3000\"/>\n"
      "<Item TestCMD=\"HW@CMR\" Timeout=\"1500\"/>\n<Item TestCMD=\"HW@SCMR\"/>\n</TestPlan>\n";
  Plan plan;
  std::string error;
  ASSERT_TRUE(ParsePlan(text, "p.xml", ".", plan, error)) << error;
  ASSERT_EQ(plan.items.size(), 2u);
  EXPECT_EQ(ItemFloorMs(plan.items[0]), 1500 + 4900);  // the item's own
  EXPECT_EQ(ItemFloorMs(plan.items[1]), 3000 + 4900);  // inherited from the station
}

// `zv-station items` states every kind's floor as the station counts it.
TEST(Floor, TheKindListingGivesTheFloorTheStationCounts) {
  std::ostringstream out;
  ListItems(out);
  const std::string listing = out.str();
  EXPECT_EQ(listing.find("not counted"), std::string::npos);
  for (const ItemKind& k : ItemKinds()) {
    const PlanItem at0 = Item(k.command, 0), at1000 = Item(k.command, 1000);
    const double fixedMs = ItemFloorMs(at0);
    const std::string stated = std::string("  ") + k.command + "  " + k.display +
                               (k.built ? "" : "  [NOT BUILT YET: the plug-in fails it]") + "  floor " +
                               (k.floorPlusTimeout ? "Timeout + " : "") +
                               std::to_string(static_cast<long long>(fixedMs)) + " ms (";
    EXPECT_NE(listing.find(stated), std::string::npos) << stated;
    EXPECT_EQ(ItemFloorMs(at1000) - fixedMs, k.floorPlusTimeout ? 1000 : 0) << k.command;
  }
}

TEST(Floor, TheSummaryCountsTheSimulatedDelaysOnlyWithTheEmbeddedSimulator) {
  RunFiguresEntry run;
  run.figures.wall = 10.5;
  run.figures.floorItems = 9.0;
  run.figures.floorDevices = 1.0;
  RunFigures session;
  session.wall = 10.5;
  const std::string simulated = SessionFigures({run}, session, true);
  EXPECT_NE(simulated.find("floor 10.00 s (polls and pauses 9.00 s, simulated devices 1.00 s)"),
            std::string::npos)
      << simulated;
  EXPECT_NE(simulated.find("wall/floor 1.050"), std::string::npos) << simulated;
  run.figures.floorDevices = 0;
  run.figures.floorLine = 0.5;
  const std::string external = SessionFigures({run}, session, false);
  EXPECT_NE(external.find("floor 9.50 s (polls and pauses 9.00 s, reply bytes on the line 0.50 s; the devices' own "
                          "reply times are not known to the station)"),
            std::string::npos)
      << external;
}

// A reply is seen at the first 100 ms poll after its last byte; its item's
// floor already counts one poll.
TEST(Floor, AReplyAddsThePollsItsDelayAndItsBytesLineTimeTake) {
  struct Case {
    long long delayMs, bytes;
    int baud;
    long long polls;
  } cases[] = {
      {0, 0, 115200, 0},       {0, 1152, 115200, 0},     // 100 ms of bytes: the first poll sees them
      {0, 1153, 115200, 100},  {0, 57600, 115200, 4900}, // 5 s of photo hex
      {550, 0, 0, 500},        {550, 0, 115200, 500},    // the delay alone, as before
      {50, 576, 115200, 0},    {60, 576, 115200, 100},   // 50 ms + 50 ms of bytes; 10 ms more
      {0, 96, 9600, 0},        {0, 97, 9600, 100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplyPollsMs(c.delayMs, c.bytes, c.baud), c.polls) << c.delayMs << " ms, " << c.bytes << " bytes";
}

// The line trace's reads between two writes on a port are one reply.
TEST(Floor, TheLineMeterCountsEachReplyBetweenTheWritesOfItsPort) {
  LineMeter meter(9600);  // 960 bytes a second
  const std::string chunk(96, 'x');  // 100 ms on the line
  auto write = [&](int port) { LineMeter::OnBytes(&meter, port, 0, 1, "AT\r\n", 4, 0); };
  auto read = [&](int port, int n) {
    for (int i = 0; i < n; ++i) LineMeter::OnBytes(&meter, port, 1, 1, chunk.data(), 96, 0);
  };
  write(5);
  read(5, 3);  // 300 ms: two polls beyond the first
  EXPECT_EQ(meter.ms(), 200);
  write(6);
  read(6, 1);  // another port's reply of one poll: nothing more
  write(5);
  read(5, 1);
  EXPECT_EQ(meter.ms(), 200);
  read(5, 1);  // the reply still arriving counts as it grows
  EXPECT_EQ(meter.ms(), 300);

  // A trace view, when on, still sees every call.
  int seen = 0;
  meter.Chain([](void* c, int, int, int, const char*, int, unsigned int) { ++*static_cast<int*>(c); }, &seen);
  read(5, 2);
  EXPECT_EQ(seen, 2);
}

// The camera items' floors count the shortest photo walk; every further
// listing the line trace shows on a passing item is 300 ms more, and other
// kinds' listings (the music item's) change nothing.
TEST(Floor, ACameraWalkCountsEachListingPastTheShortestPath) {
  LineMeter meter(0);  // the embedded simulator: no line time
  auto write = [&](const char* line) {
    LineMeter::OnBytes(&meter, 5, 0, 2, line, static_cast<int>(std::strlen(line)), 0);
  };
  for (const char* line : {"AT+EFSL\r\n", "AT+ESUO=4\r\n", "AT+EFSL=\"0044003A005C\"\r\n", "AT+EFS=68\r\n"})
    write(line);
  EXPECT_EQ(meter.listings(), 2);
  EXPECT_EQ(meter.ms(), 0);

  const struct {
    const char* command;
    bool passed;
    long long listings;
    double ms;
  } cases[] = {
      {"HW@CMRAUTO", true, 4, 1000 + 3900},     {"HW@CMRAUTO", true, 6, 1000 + 3900 + 600},
      {"HW@CMR", true, 8, 1000 + 4900 + 1200},  {"HW@CMR", false, 8, 0},
      {"HW@CMRSPECIAL", true, 8, 1000 + 6400 + 1200}, {"HW@CMRAUTO", true, -1, 1000 + 3900},
      {"HW@MUSIC", true, 3, 200},
  };
  for (const auto& c : cases) {
    FloorCount f;
    f.Dispatched(Item(c.command, 1000), c.passed, c.listings);
    EXPECT_EQ(f.ms(), c.ms) << c.command << " with " << c.listings << " listings";
  }
}

}  // namespace
}  // namespace zvstation
