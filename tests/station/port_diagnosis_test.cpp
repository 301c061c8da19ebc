// Why a serial device cannot be opened, as the station tells the operator:
// each cause has its own reason and, where there is one, its fix.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "os_support.h"

namespace {

namespace fs = std::filesystem;
using zvstation::DiagnosePort;

class PortDiagnosis : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zv-port-diagnosis-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "file") << "not a port";
    fs::create_symlink(dir / "gone", dir / "link");
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(PortDiagnosis, EachCauseHasItsOwnReason) {
  struct Case {
    std::string device, reason;
  } cases[] = {
      {(dir / "missing").string(), (dir / "missing").string() + " does not exist (is the adapter plugged in?"},
      {(dir / "link").string(), (dir / "link").string() + " is a link to " + (dir / "gone").string() + ", which is gone"},
      {(dir / "folder").string(), (dir / "folder").string() + " is a folder, not a serial device"},
      {(dir / "file").string(), (dir / "file").string() + " is not a serial device (a file"},
      {"/dev/null", "/dev/null is not a serial device (not a terminal)"},
  };
  for (const Case& c : cases) {
    std::string why = DiagnosePort(5, c.device);
    EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
  }
}

// Another station holds the device (its flock): the reason names the
// process that holds it.
TEST_F(PortDiagnosis, AHeldDeviceNamesItsHolder) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  int held = open(slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  pid_t child = fork();
  if (child == 0) {
    // The holder is another process, as another station would be.
    pause();
    _exit(0);
  }
  close(held);  // the child keeps the descriptor and its lock
  std::string why = DiagnosePort(5, slave);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(master);
  EXPECT_EQ(why.rfind(slave + " is held by another program: PID " + std::to_string(child) + " (", 0), 0u) << why;
  EXPECT_NE(why.find("give this station another port"), std::string::npos) << why;
}

// A user outside the device's group is told which group to join.
TEST_F(PortDiagnosis, PermissionDeniedNamesTheGroupToJoin) {
  const char* device = "/dev/ttyS0";
  if (geteuid() != 0 || !fs::exists(device)) GTEST_SKIP() << "needs root (to become nobody) and " << device;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t child = fork();
  if (child == 0) {
    close(p[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    std::string why = DiagnosePort(1, device);
    if (write(p[1], why.data(), why.size()) < 0) _exit(1);
    _exit(0);
  }
  close(p[1]);
  std::string why;
  char buf[512];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) why.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(why.rfind(std::string(device) + ": permission denied; it belongs to the group ", 0), 0u) << why;
  EXPECT_NE(why.find("sudo usermod -aG "), std::string::npos) << why;
}

}  // namespace
