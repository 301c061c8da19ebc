#include "os_support.h"

#include <chrono>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>
#endif

namespace zvstation {

#ifdef _WIN32
bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
int TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
  return 80;
}

namespace {
double Seconds(const FILETIME& a, const FILETIME& b) {
  ULARGE_INTEGER x, y;
  x.LowPart = a.dwLowDateTime;
  x.HighPart = a.dwHighDateTime;
  y.LowPart = b.dwLowDateTime;
  y.HighPart = b.dwHighDateTime;
  return static_cast<double>(x.QuadPart + y.QuadPart) * 1e-7;
}
std::atomic<int> g_stops{0};
BOOL WINAPI CtrlHandler(DWORD) {
  ++g_stops;
  return TRUE;
}
}  // namespace

Usage UsageNow() {
  Usage u;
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
      if (now != seen && impl_->onStop) impl_->onStop(now);
      seen = now;
      if (impl_->onTick) impl_->onTick();
    }
  });
}

StopWatch::~StopWatch() {
  impl_->done = true;
  impl_->thread.join();
  SetConsoleCtrlHandler(CtrlHandler, FALSE);
}

int StopWatch::stops() const { return g_stops; }

#else
bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) != 0; }
int TerminalWidth() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

Usage UsageNow() {
  Usage u;
  timespec t{};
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
  int fd = -1;
  std::atomic<int> stops{0};
  std::atomic<bool> done{false};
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
  pthread_sigmask(SIG_BLOCK, &set, &impl_->old);
  impl_->fd = signalfd(-1, &set, SFD_CLOEXEC);
  impl_->thread = std::thread([this] {
    while (!impl_->done) {
      pollfd p{impl_->fd, POLLIN, 0};
      int ready = impl_->fd >= 0 ? poll(&p, 1, impl_->tickMs) : (usleep(impl_->tickMs * 1000), 0);
      if (ready > 0) {
        signalfd_siginfo info;
        if (read(impl_->fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          // SIGTERM and SIGHUP ask for a stop at once; Ctrl-C first asks
          // for the end of the handset.
          impl_->stops += info.ssi_signo == SIGINT ? 1 : 2;
          if (impl_->onStop) impl_->onStop(impl_->stops);
        }
      }
      if (impl_->onTick) impl_->onTick();
    }
  });
}

StopWatch::~StopWatch() {
  impl_->done = true;
  impl_->thread.join();
  if (impl_->fd >= 0) close(impl_->fd);
  pthread_sigmask(SIG_SETMASK, &impl_->old, nullptr);
}

int StopWatch::stops() const { return impl_->stops; }
#endif

}  // namespace zvstation
