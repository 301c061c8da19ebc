/*
 * Answers the station's questions to the operating system: where its program lies, what the
 * computer is called, how wide the terminal is, why a serial port would not open, how much time
 * has been used and whether someone asked it to stop. Apart from ProgramFolder, each platform has
 * its own half with the same functions, so a change in behaviour usually has to be made twice.
 * DiagnosePort opens the port itself to find the reason. StopWatch runs a thread that counts stop
 * requests and calls back on that same thread, so its callbacks must cope with running beside the
 * station's work.
 */
#include "os_support.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include "platform/linux/port_holders.h"
#endif

namespace zvstation {

namespace {
// Where this process's program lies, asked of the system once: it cannot
// change while the program runs, and the station asks after every handset.
struct ProgramPlace {
  // A non-empty `error` marks a failure, and `folder` is then empty.
  std::string folder, error;
};

// Finds the program file's full path and drops the last component, so /opt/zv/zv-station gives
// /opt/zv. The current folder plays no part in it.
ProgramPlace FindProgramFolder() {
  namespace fs = std::filesystem;
  fs::path program;
#ifdef _WIN32
  char path[MAX_PATH + 1] = {0};
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A path that does not fit is cut and reported with the buffer size as its length, so n >=
  // MAX_PATH means truncated and would name a wrong folder. 0 means that the call failed.
  if (n == 0 || n >= MAX_PATH) return {std::string(), "cannot tell the station program's folder"};
  program = path;
#else
  std::error_code ec;
  // The error_code form reports a failure through `ec` instead of throwing, so it can be passed on
  // as text.
  program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {std::string(), "cannot tell the station program's folder: " + ec.message()};
#endif
  return {program.parent_path().string(), std::string()};
}
}  // namespace

bool ProgramFolder(std::string& folder, std::string& error) {
  // The language makes this initialisation run once, even with several threads calling. A failure
  // is kept as well: later calls return the same error without asking again.
  static const ProgramPlace place = FindProgramFolder();
  if (!place.error.empty()) {
    error = place.error;
    return false;
  }
  folder = place.folder;
  return true;
}

#ifdef _WIN32
std::string ComputerName() {
  char name[256] = {0};
  DWORD size = sizeof name;
  return GetComputerNameA(name, &size) ? std::string(name) : std::string();
}
bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
bool StdinIsTerminal() { return _isatty(_fileno(stdin)) != 0; }
int TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  // Takes the visible window, not the scroll-back buffer. Both edges are inclusive, hence the + 1:
  // Left 0 and Right 119 make 120 columns. Output sent to a file or pipe has no window and gets
  // 80.
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
  return 80;
}

namespace {
// Adds kernel and user time, each a 64-bit count of 100 ns units split into two halves. For
// example, 15,000,000 and 5,000,000 units make 20,000,000 * 1e-7 = 2 seconds.
double Seconds(const FILETIME& a, const FILETIME& b) {
  ULARGE_INTEGER x, y;
  x.LowPart = a.dwLowDateTime;
  x.HighPart = a.dwHighDateTime;
  y.LowPart = b.dwLowDateTime;
  y.HighPart = b.dwHighDateTime;
  return static_cast<double>(x.QuadPart + y.QuadPart) * 1e-7;
}
// Global because a console handler is a plain function that receives no object. The count belongs
// to the process and is not reset when a StopWatch ends.
std::atomic<int> g_stops{0};
// Windows runs this on a thread of its own, so it does no more than raise an atomic count; the
// StopWatch thread notices the change later. Returning TRUE keeps the default handler from ending
// the process on Ctrl-C.
BOOL WINAPI CtrlHandler(DWORD) {
  ++g_stops;
  return TRUE;
}
}  // namespace

std::string DiagnosePort(int com, const std::string&) {
  const std::string name = "COM" + std::to_string(com);
  // The device prefix is required from COM10 upwards and works for the lower numbers too.
  const std::string path = "\\\\.\\" + name;
  // Share mode 0 asks for the port exclusively, so the open fails while another program holds it,
  // and the error code tells the cases below apart.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    // Closed straight away, since the open was only a test and would otherwise keep the station
    // itself out.
    CloseHandle(h);
    return name + " opens now: it was busy or came back; run the station again";
  }
  DWORD e = GetLastError();
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return name + " does not exist on this computer (is the adapter plugged in? Device Manager lists the ports)";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return name + " is held by another program (another station, a terminal program); close it";
    default: {
      // The buffer starts empty, so when the system has no text for the code the result falls back
      // to the bare number. The ignore-inserts flag is needed because no arguments are supplied
      // for placeholders in a message.
      char text[256] = {0};
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, e, 0, text, sizeof text,
                     nullptr);
      std::string t = text;
      while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
      return name + ": " + (t.empty() ? "error " + std::to_string(e) : t);
    }
  }
}

Usage UsageNow() {
  Usage u;
  // The steady clock has no meaningful zero and does not jump when the time of day is set, so only
  // the difference between two readings is of use.
  u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  FILETIME c, e, k, usr;
  if (GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &usr)) u.cpu = Seconds(k, usr);
  if (GetThreadTimes(GetCurrentThread(), &c, &e, &k, &usr)) u.threadCpu = Seconds(k, usr);
  return u;
}

struct StopWatch::Impl {
  Impl(std::function<void(int)> stop, std::function<void()> tick, int ms)
      : onStop(std::move(stop)), onTick(std::move(tick)), tickMs(ms) {}
  std::function<void(int)> onStop;
  std::function<void()> onTick;
  int tickMs;
  // Written by the destructor and read by the thread, hence atomic.
  std::atomic<bool> done{false};
  std::thread thread;
};

StopWatch::StopWatch(std::function<void(int)> onStop, std::function<void()> onTick, int tickMs)
    : impl_(std::make_unique<Impl>(std::move(onStop), std::move(onTick), tickMs)) {
  SetConsoleCtrlHandler(CtrlHandler, TRUE);
  impl_->thread = std::thread([this] {
    int seen = 0;
    while (!impl_->done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(impl_->tickMs));
      int now = g_stops;
      // Reports a change in the count, not each key press: two presses within one sleep give a
      // single call with 2. The callback must therefore go by the number it receives, not by how
      // often it is called.
      if (now != seen && impl_->onStop) impl_->onStop(now);
      seen = now;
      if (impl_->onTick) impl_->onTick();
    }
  });
}

StopWatch::~StopWatch() {
  // The thread sees the flag only after its current sleep, so destruction can take about one tick
  // plus a running callback. It must not happen inside a callback, because the thread would then
  // be joining itself.
  impl_->done = true;
  impl_->thread.join();
  SetConsoleCtrlHandler(CtrlHandler, FALSE);
}

int StopWatch::stops() const { return g_stops; }

#else
std::string ComputerName() {
  char name[256] = {0};
  // The zeroed buffer with its last byte held back guarantees a terminator even when the name is
  // cut. A failure gives an empty string.
  return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}
bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) != 0; }
bool StdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }
int TerminalWidth() {
  winsize ws{};
  // A terminal may report 0 columns when its size was never set, and that is treated like having
  // no terminal.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

namespace {

// Looks holders up by device number and not by path, so a port reached through a link is matched
// with the device behind it.
std::string Holders(const struct stat& device) { return plat::detail::OtherHolders(device.st_rdev); }

// Why a user may not open a device, and the fix: joining its group helps
// only where the group may read and write it and is not root's own.
std::string PermissionHint(const std::string& device, const struct stat& st) {
  // Either lookup returns null when the id has no entry in the system's tables; the bare number is
  // then shown in place of the name.
  group* g = getgrgid(st.st_gid);
  passwd* owner = getpwuid(st.st_uid);
  const std::string name = g ? g->gr_name : std::to_string(st.st_gid);
  // Both bits are required, since the station opens the port for reading and writing: mode 0660
  // qualifies, 0620 does not because the group may only write.
  const bool groupMay = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (groupMay && st.st_gid != 0)
    return device + ": permission denied; it belongs to the group " + name + ": join it (sudo usermod -aG " + name +
           " $USER) and log in again";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  // Reached in two cases: root:root with mode 0660 reads "only root's own group", while
  // root:dialout with 0600 reads "not even its group".
  return device + ": permission denied; it is " + (owner ? owner->pw_name : std::to_string(st.st_uid)) + ":" + name +
         " with mode " + mode + ", so " + (groupMay ? "only root's own group" : "not even its group") +
         " may open it: give it a group of serial users (a udev rule such as GROUP=\"dialout\", MODE=\"0660\") "
         "and join that group";
}

}  // namespace

// Follows the path of a real open and returns the first obstacle: the name, the kind of file, the
// open itself, the terminal settings, the lock, then other holders. Unmapped, COM5 means
// /dev/ttyS4.
std::string DiagnosePort(int com, const std::string& mapped) {
  // Without a mapping COMn opens the n-th serial port of the system.
  const std::string device = mapped.empty() ? "/dev/ttyS" + std::to_string(com - 1) : mapped;
  struct stat st{};
  if (stat(device.c_str(), &st) != 0) {
    // Saved at once because readlink below may overwrite errno.
    int e = errno;
    char target[4096];
    ssize_t n = readlink(device.c_str(), target, sizeof target - 1);
    // stat follows links while readlink reads the link itself, so success here after a failed stat
    // points to a link whose target cannot be reached. readlink adds no terminator, which is why a
    // byte was held back for it.
    if (n > 0) {
      target[n] = '\0';
      return device + " is a link to " + target + ", which is gone (the device was unplugged or its server stopped)";
    }
    if (e == ENOENT) return device + " does not exist (is the adapter plugged in? ls /dev/serial/by-id lists them)";
    return device + ": " + std::strerror(e);
  }
  if (S_ISDIR(st.st_mode)) return device + " is a folder, not a serial device";
  if (!S_ISCHR(st.st_mode)) return device + " is not a serial device (a file, not a character device)";
  // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port from
  // becoming the station's controlling terminal, where a hang-up on the line could signal the
  // station.
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == EACCES || e == EPERM) return PermissionHint(device, st);
    if (e == EBUSY) {
      std::string who = Holders(st);
      return device + " is held by another program" + (who.empty() ? std::string() : ": " + who);
    }
    if (e == EIO) return device + ": input/output error (its other end is gone: the device or its server stopped)";
    return device + ": " + std::strerror(e);
  }
  std::string why;
  termios t{};
  // Other character devices, /dev/null for one, get this far; asking for terminal settings is what
  // tells them apart.
  if (tcgetattr(fd, &t) != 0) {
    why = errno == ENOTTY ? device + " is not a serial device (not a terminal)"
                          : device + ": " + std::strerror(errno) + " (the device does not answer)";
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The lock is advisory and conflicts only with programs that take it too. LOCK_NB makes the
    // attempt fail at once instead of waiting for the holder.
    std::string who = Holders(st);
    why = device + " is held by another program" + (who.empty() ? std::string() : ": " + who) +
          "; stop it, or give this station another port";
  } else if (std::string who = Holders(st); !who.empty()) {
    why = device + " is held by another program that reads it without a lock: " + who +
          "; it would take the fixture's replies: stop it, or give this station another port";
  } else {
    why = device + " opens now: it was busy or came back; run the station again";
  }
  // Also releases the lock taken above, so the test leaves the port free for the next open.
  close(fd);
  return why;
}

Usage UsageNow() {
  Usage u;
  timespec t{};
  // As the start of this clock is arbitrary, only differences count. `cpu` covers the whole
  // process, user and system time together, while `threadCpu` covers the calling thread alone, so
  // two readings to be compared must come from the same thread.
  clock_gettime(CLOCK_MONOTONIC, &t);
  u.wall = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  rusage r{};
  if (getrusage(RUSAGE_SELF, &r) == 0)
    u.cpu = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
            static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0)
    u.threadCpu = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  return u;
}

struct StopWatch::Impl {
  Impl(std::function<void(int)> stop, std::function<void()> tick, int ms)
      : onStop(std::move(stop)), onTick(std::move(tick)), tickMs(ms) {}
  std::function<void(int)> onStop;
  std::function<void()> onTick;
  int tickMs;
  // Stop signals are read from this descriptor instead of interrupting a handler; -1 means there
  // is none.
  int fd = -1;
  int wake[2] = {-1, -1};  // the destructor's byte ends a sleep without a timeout
  std::atomic<int> stops{0};
  std::atomic<bool> done{false};
  // The creating thread's signal mask, put back by the destructor.
  sigset_t old{};
  std::thread thread;
};

StopWatch::StopWatch(std::function<void(int)> onStop, std::function<void()> onTick, int tickMs)
    : impl_(std::make_unique<Impl>(std::move(onStop), std::move(onTick), tickMs)) {
  // A station writing into a closed pipe goes on testing instead of dying.
  signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // Blocking is needed so that the signals wait for signalfd instead of ending the process. The
  // mask belongs to a thread and is inherited by threads it starts later, so the StopWatch should
  // be built before other threads: one started earlier with these signals open could still receive
  // them the default way.
  pthread_sigmask(SIG_BLOCK, &set, &impl_->old);
  impl_->fd = signalfd(-1, &set, SFD_CLOEXEC);
  // Without the pipe both ends are -1, and the thread then wakes every tickMs to look at `done`.
  if (pipe2(impl_->wake, O_CLOEXEC) != 0) impl_->wake[0] = impl_->wake[1] = -1;
  impl_->thread = std::thread([this] {
    // With nothing to tick and a way to be woken, the thread sleeps until a
    // stop request or the end: an idle station spends nothing here.
    const bool sleepOn = !impl_->onTick && impl_->fd >= 0 && impl_->wake[0] >= 0;
    while (!impl_->done) {
      pollfd p[2] = {{impl_->fd, POLLIN, 0}, {impl_->wake[0], POLLIN, 0}};
      // The comma expression makes the fallback sleep yield 0, so the read below is skipped.
      int ready = impl_->fd >= 0 ? poll(p, impl_->wake[0] >= 0 ? 2 : 1, sleepOn ? -1 : impl_->tickMs)
                                 : (usleep(impl_->tickMs * 1000), 0);
      if (ready > 0 && (p[0].revents & POLLIN)) {
        // One record is read per pass. If another signal is pending, the descriptor stays readable
        // and the next poll returns at once.
        signalfd_siginfo info;
        if (read(impl_->fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          // Every stop request counts one: the first ends the run after
          // the handset under way, the second after the item under way.
          // SIGTERM (a service manager, kill) must not lose a handset's
          // run any more than Ctrl-C does.
          ++impl_->stops;
          if (impl_->onStop) impl_->onStop(impl_->stops);
        }
      }
      // Runs after each wake-up, including one caused by a signal, so ticks can come closer
      // together than tickMs and must not be used to measure time.
      if (impl_->onTick) impl_->onTick();
    }
  });
}

StopWatch::~StopWatch() {
  // Set before the byte is written, so the woken thread finds it true. The byte is never read: if
  // the thread checked `done` just before this and only then polls, the pipe is still readable and
  // the sleep ends at once.
  impl_->done = true;
  if (impl_->wake[1] >= 0) {
    const char byte = 0;
    while (write(impl_->wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  // The join must come before the closes, since the thread may still be polling these descriptors.
  impl_->thread.join();
  for (int fd : impl_->wake)
    if (fd >= 0) close(fd);
  if (impl_->fd >= 0) close(impl_->fd);
  // Restores the mask of the thread running the destructor, which should therefore be the one that
  // built the object. A stop signal still pending at this point is then delivered in the ordinary
  // way.
  pthread_sigmask(SIG_SETMASK, &impl_->old, nullptr);
}

int StopWatch::stops() const { return impl_->stops; }
#endif

}  // namespace zvstation
