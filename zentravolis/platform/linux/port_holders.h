// Which other programs hold a serial device open, as /proc tells. A flock
// stops only programs that take one too: a terminal program left reading
// the port takes none, and would swallow the fixture's replies. The port's
// open (the plug-in) and the station's diagnosis of a failed open ask this
// same question. Header-only, so that the station reads it without the
// plug-in's platform layer.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace plat {
namespace detail {

// The index of a pseudo-terminal's device (/dev/pts/N), or -1 for another
// device (pseudo-terminal slaves have the majors 136 to 143).
inline long PtyIndex(dev_t device) {
  const unsigned major = ::major(device);
  if (major < 136 || major > 143) return -1;
  return static_cast<long>(major - 136) * 256 + static_cast<long>(::minor(device));
}

// Whether descriptor `fd` of process `pid` is the master side of pty `index`.
inline bool IsMasterOf(const std::string& pid, const char* fd, long index) {
  std::ifstream info("/proc/" + pid + "/fdinfo/" + fd);
  std::string line;
  while (std::getline(info, line))
    if (line.rfind("tty-index:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) == index;
  return false;
}

// "PID 123 (minicom), PID 456 (cat)": the processes other than this one
// that hold `device` open. A process that also holds the pseudo-terminal's
// master side is the device's own other end (a simulator keeping its slave
// open) and is not counted.
inline std::string OtherHolders(dev_t device) {
  std::string out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  const std::string self = std::to_string(getpid());
  const long pty = PtyIndex(device);
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9' || self == e->d_name) continue;
    const std::string pid = e->d_name;
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds) continue;
    bool holds = false, otherEnd = false;
    while (dirent* f = readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat st {};
      if (stat((fdDir + "/" + f->d_name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
      if (st.st_rdev == device) holds = true;
      else if (pty >= 0 && ::major(st.st_rdev) == 5 && ::minor(st.st_rdev) == 2 && IsMasterOf(pid, f->d_name, pty))
        otherEnd = true;  // /dev/ptmx, the master of this very pseudo-terminal
    }
    closedir(fds);
    if (!holds || otherEnd) continue;
    std::string comm;
    std::getline(std::ifstream("/proc/" + pid + "/comm"), comm);
    out += std::string(out.empty() ? "" : ", ") + "PID " + pid + (comm.empty() ? "" : " (" + comm + ")");
  }
  closedir(proc);
  return out;
}

}  // namespace detail
}  // namespace plat
