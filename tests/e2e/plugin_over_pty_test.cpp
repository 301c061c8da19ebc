// The shipped library, loaded at run time, against a device on a real
// pseudo-terminal: what a station on Linux does on its first call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exports/zv_exports.h"
#include "plugin_loader.h"
#include "pty_peer.h"

namespace {


TEST(PluginOverPty, GetVersionRoundTrip) {
  zvstation::PluginLibrary lib(ZV_PLUGIN_PATH);
  ASSERT_TRUE(lib.loaded()) << lib.error();
  auto setDevice = lib.Get<ComPortSetDevice_Fn>("ComPortSetDevice");
  auto open = lib.Get<ComPortOpen_Fn>("ComPortOpen");
  auto close = lib.Get<ComPortClose_Fn>("ComPortClose");
  auto atCmd = lib.Get<AT_CMD_Fn>("AT_CMD");
  ASSERT_TRUE(setDevice && open && close && atCmd);

  zvsim::PtyPeer device([](const std::string& line) {
    return zvsim::MinimalControllerReply(line, "V1.02.3");
  });
  ASSERT_TRUE(device.ok());
  ASSERT_EQ(setDevice(5, device.slavePath().c_str()), 0);
  ASSERT_EQ(open(5, 115200), 0);
  EXPECT_EQ(open(5, 115200), -1) << "the port is already open";

  std::vector<char> reply(81920, '#');
  EXPECT_EQ(atCmd(5, "HW@GETVER", reply.data(), 1000), 0);
  EXPECT_STREQ(reply.data(), "V1.02.3\r\nOK\r\n");
  EXPECT_EQ(device.received(), "HW@GETVER\r\n");

  // A device that does not know the command refuses it.
  EXPECT_EQ(atCmd(5, "HW@NOSUCH", reply.data(), 300), -1);
  EXPECT_STREQ(reply.data(), "ERROR NO.0400 \"INVALID_CMD\"\r\n");
  EXPECT_EQ(close(5), 0);
  EXPECT_EQ(atCmd(5, "HW@GETVER", reply.data(), 300), -3);
}

}  // namespace
