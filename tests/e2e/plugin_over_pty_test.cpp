// The shipped library, loaded at run time, against a device on a real
// pseudo-terminal: what a station on Linux does on its first call.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "exports/zv_exports.h"
#include "plugin_loader.h"
#include "pty_peer.h"

namespace {

// Writes `lines` to the device and reads until `want` bytes came back;
// the milliseconds that took.
double ReadBack(const std::string& device, const std::string& lines, size_t want, std::string& got) {
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return -1;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  const auto start = std::chrono::steady_clock::now();
  if (write(fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) return -1;
  char buf[4096];
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A paced device puts its replies on the line no faster than its baud
// rate, one reply after the other, as a fixture on a real serial line.
TEST(PtyPeerPacing, RepliesTakeTheirBytesLineTime) {
  const std::string reply(46, 'x');  // with CR LF: 48 bytes, 50 ms at 9600 baud
  zvsim::PtyPeer device([&](const std::string&) { return reply + "\r\n"; });
  ASSERT_TRUE(device.ok());
  device.PaceAt(9600);
  EXPECT_EQ(zvsim::PtyPeer::LineNs(48, 9600), 50000000);
  std::string got;
  const double ms = ReadBack(device.slavePath(), "A\r\nB\r\n", 96, got);
  EXPECT_EQ(got, reply + "\r\n" + reply + "\r\n");
  EXPECT_GE(ms, 100.0) << "two replies of 50 ms each on one line";

  // Unpaced, nothing holds the bytes back: the same bytes arrive whole.
  zvsim::PtyPeer quick([&](const std::string&) { return reply + "\r\n"; });
  std::string fast;
  ReadBack(quick.slavePath(), "A\r\n", 48, fast);
  EXPECT_EQ(fast, reply + "\r\n");
}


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
