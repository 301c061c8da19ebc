// The line trace: every byte a port carries, written or read, with the
// serial path RTS selected and the tick, and nothing when it is off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exports/zentravolis.h"
#include "platform/platform.h"
#include "support/plugin_state.h"
#include "support/scripted_device.h"
#include "transport/port_table.h"

namespace {

struct Seen {
  // In `direction` 0 is a write and other values a read; in `path` 1 is the controller and other
  // values the handset.
  int port, direction, path;
  std::string bytes;
  unsigned int tick;
};

// `context` is the vector given to ComPortSetTrace. The bytes are copied by length, so NULs are
// kept and no record points into the port's buffer.
void ZV_CALL Record(void* context, int port, int direction, int path, const char* bytes, int length,
                    unsigned int tick) {
  static_cast<std::vector<Seen>*>(context)->push_back(
      {port, direction, path, std::string(bytes, static_cast<size_t>(length)), tick});
}

class LineTrace : public zvtest::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    line = plat::RegisterMemPort(5);
    line->SetDevice(&device);
    device.Answer("HW@GETVER", {{"V1.02.3\r\nOK\r\n", 30}});
    device.Answer("AT+EGMR=0, 5", {{"+EGMR: \"SN1\"\r\n", 0}, {"OK\r\n", 250}});
  }
  void TearDown() override {
    // The callback holds the address of a test's local vector. If an ASSERT leaves the test early,
    // this ends the trace before another test opens a port.
    ComPortSetTrace(nullptr, nullptr);
    PluginTest::TearDown();
  }
  std::shared_ptr<plat::MemLine> line;
  zvtest::ScriptedDevice device;
};

TEST_F(LineTrace, EveryByteWithItsPathAndTick) {
  std::vector<Seen> seen;
  ComPortSetTrace(Record, &seen);
  ASSERT_EQ(ComPortOpen(5, 115200), 0);
  std::vector<char> reply(81920, '\0');
  const unsigned int t0 = plat::GetTickCount();
  ASSERT_EQ(AT_CMD(5, "HW@GETVER", reply.data(), 1000), 0);
  // Switches RTS, so the next exchange is recorded under the other path.
  ASSERT_EQ(transport::ComPortSelectHandset(5), 1);
  ASSERT_EQ(AT_CMD(5, "AT+EGMR=0, 5", reply.data(), 1000), 0);

  // Two writes and at least two reads; this also guards the index seen.size() - 2 below.
  ASSERT_GE(seen.size(), 4u);
  std::string toController, fromController, toHandset, fromHandset;
  // Pieces are joined by path and direction, so the result does not depend on how many reads
  // delivered a reply.
  for (const Seen& s : seen) {
    EXPECT_EQ(s.port, 5);
    EXPECT_GE(s.tick, t0);
    std::string& into = s.path == 1 ? (s.direction == 0 ? toController : fromController)
                                    : (s.direction == 0 ? toHandset : fromHandset);
    into += s.bytes;
  }
  EXPECT_EQ(toController, "HW@GETVER\r\n");
  EXPECT_EQ(fromController, "V1.02.3\r\nOK\r\n");
  EXPECT_EQ(toHandset, "AT+EGMR=0, 5\r\n");
  EXPECT_EQ(fromHandset, "+EGMR: \"SN1\"\r\nOK\r\n");
  // The handset's two pieces are read at two polls, 250 ms apart: each read
  // is traced when it happens.
  EXPECT_EQ(seen.back().bytes, "OK\r\n");
  // With 100 ms polls the first piece is read at 100 and the OK, due at 250, at 300.
  EXPECT_GE(seen.back().tick - seen[seen.size() - 2].tick, 200u);

  // Tracing changes no timing: the same exchange takes the same time.
  seen.clear();
  ComPortSetTrace(nullptr, nullptr);
  // The same exchange runs untraced, then traced, on the same path, and must take equal ticks.
  const unsigned int t1 = plat::GetTickCount();
  ASSERT_EQ(AT_CMD(5, "AT+EGMR=0, 5", reply.data(), 1000), 0);
  const unsigned int untraced = plat::GetTickCount() - t1;
  ComPortSetTrace(Record, &seen);
  const unsigned int t2 = plat::GetTickCount();
  ASSERT_EQ(AT_CMD(5, "AT+EGMR=0, 5", reply.data(), 1000), 0);
  EXPECT_EQ(plat::GetTickCount() - t2, untraced);
  EXPECT_FALSE(seen.empty());
  ComPortSetTrace(nullptr, nullptr);
  seen.clear();
  ASSERT_EQ(AT_CMD(5, "AT+EGMR=0, 5", reply.data(), 1000), 0);
  EXPECT_TRUE(seen.empty()) << "nothing once it is off";
  ComPortClose(5);
}

}  // namespace
