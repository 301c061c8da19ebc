// Why a serial device cannot be opened, as the station tells the operator:
// each cause has its own reason and, where there is one, its fix.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
  // Without a mapping, COMn is the system's n-th serial port.
  EXPECT_EQ(DiagnosePort(99, "").rfind("/dev/ttyS98 does not exist (is the adapter plugged in?", 0), 0u)
      << DiagnosePort(99, "");
}

// A terminal program left reading the port takes no lock: it is found all
// the same, and named.
TEST_F(PortDiagnosis, AReaderWithoutALockIsNamed) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  pid_t child = fork();
  if (child == 0) {
    close(master);
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    (void)fd;
    pause();
    _exit(0);
  }
  std::string why;
  for (int i = 0; i < 100 && why.find("without a lock") == std::string::npos; ++i) {
    usleep(10000);
    why = DiagnosePort(5, slave);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(master);
  EXPECT_EQ(why, slave + " is held by another program that reads it without a lock: PID " + std::to_string(child) +
                     " (station_tests); it would take the fixture's replies: stop it, or give this station another "
                     "port");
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
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    // The holder is another process, as another station would be. It holds
    // the device only: a process that also holds the other end is the
    // device's peer (a simulator), not a holder.
    close(master);
    close(ready[0]);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);  // the child has let go of the other end
  close(ready[0]);
  close(held);  // the child keeps the descriptor and its lock
  std::string why = DiagnosePort(5, slave);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(master);
  EXPECT_EQ(why.rfind(slave + " is held by another program: PID " + std::to_string(child) + " (", 0), 0u) << why;
  EXPECT_NE(why.find("give this station another port"), std::string::npos) << why;
}

// A user who may not open the device is told the fix: join its group where
// that group may read and write it, else have its permissions changed
// (joining root's own group is no fix).
TEST_F(PortDiagnosis, PermissionDeniedNamesTheDevicesOwnGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (to make device nodes and become nobody)";
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  struct Case {
    const char* name;
    gid_t group;
    mode_t mode;
    std::string reason;
  } cases[] = {
      {"dialout-0660", 20, 0660,
       ": permission denied; it belongs to the group dialout: join it (sudo usermod -aG dialout $USER)"},
      {"root-0600", 0, 0600,
       ": permission denied; it is root:root with mode 0600, so not even its group may open it: give it a group "
       "of serial users (a udev rule such as GROUP=\"dialout\", MODE=\"0660\") and join that group"},
      {"root-0660", 0, 0660, ": permission denied; it is root:root with mode 0660, so only root's own group may open"},
  };
  for (const Case& c : cases) {
    const std::string device = (dir / c.name).string();
    // A node of the system's first serial port, owned and mode-set as the case says.
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | c.mode, makedev(4, 64)), 0) << device;
    ASSERT_EQ(chown(device.c_str(), 0, c.group), 0);
    ASSERT_EQ(chmod(device.c_str(), c.mode), 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t child = fork();
    if (child == 0) {
      close(p[0]);
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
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
    EXPECT_EQ(why.rfind(device + c.reason, 0), 0u) << why;
  }
}

}  // namespace
