#include "pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>

namespace zvsim {
namespace {

using Clock = std::chrono::steady_clock;

struct Due {
  Clock::time_point at;
  std::string bytes;
};

// A line that never ends is dropped when it outgrows this, as a device's
// line buffer overruns; the peer must not grow without bound on noise.
constexpr size_t kMaxLine = 16384;

void WriteAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = write(fd, bytes.data() + off, bytes.size() - off);
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
}

std::atomic<long long> servingCpuNs{0};

long long ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Adds the serving thread's CPU time to the process-wide count as it goes,
// so that a reading never waits for the thread to end.
class CpuMeter {
 public:
  CpuMeter() : last_(ThreadCpuNs()) {}
  ~CpuMeter() { Update(); }
  void Update() {
    long long now = ThreadCpuNs();
    servingCpuNs += now - last_;
    last_ = now;
  }

 private:
  long long last_;
};

}  // namespace

double PtyPeer::ServingCpuSeconds() { return static_cast<double>(servingCpuNs.load()) / 1e9; }

PtyPeer::PtyPeer(ReplyFn reply)
    : reply_([fn = std::move(reply)](const std::string& line) { return Reply::Bytes(fn(line)); }) {
  Open();
}

PtyPeer::PtyPeer(TimedReplyFn reply) : reply_(std::move(reply)) { Open(); }

void PtyPeer::Open() {
  int fd = posix_openpt(O_RDWR | O_NOCTTY);
  if (fd < 0) return;
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || !ptsname(fd)) {
    close(fd);
    return;
  }
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  slavePath_ = ptsname(fd);
  master_ = fd;
  thread_ = std::thread([this] { Serve(); });
}

PtyPeer::~PtyPeer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (master_ >= 0) close(master_);
}

std::string PtyPeer::received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

void PtyPeer::Serve() {
  std::string pending;
  std::deque<Due> due;  // in the order they fall due
  char buf[4096];
  CpuMeter meter;
  while (!stop_) {
    meter.Update();
    int waitMs = 20;
    if (!due.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due.front().at - Clock::now());
      waitMs = static_cast<int>(std::clamp<long long>(left.count(), 0, 20));
    }
    pollfd p{master_, POLLIN, 0};
    int ready = poll(&p, 1, waitMs);
    while (!due.empty() && due.front().at <= Clock::now()) {
      WriteAll(master_, due.front().bytes);
      due.pop_front();
    }
    if (ready <= 0) continue;
    if (!(p.revents & POLLIN)) {
      // POLLHUP while the station has the line closed; answers still due
      // are kept for when it opens it again.
      usleep(due.empty() ? 20000 : 1000);
      continue;
    }
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) continue;
    auto arrived = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mu_);
      received_.append(buf, static_cast<size_t>(n));
    }
    pending.append(buf, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find("\r\n")) != std::string::npos) {
      Reply answer = reply_(pending.substr(0, end));
      pending.erase(0, end + 2);
      if (answer.silent) continue;
      Due d{arrived + std::chrono::milliseconds(answer.delayMs), std::move(answer.bytes)};
      // Keep the queue ordered by due time; equal times keep their order.
      auto at = std::upper_bound(due.begin(), due.end(), d.at,
                                 [](Clock::time_point t, const Due& x) { return t < x.at; });
      due.insert(at, std::move(d));
    }
    if (pending.size() > kMaxLine) pending.clear();
    while (!due.empty() && due.front().at <= Clock::now()) {
      WriteAll(master_, due.front().bytes);
      due.pop_front();
    }
  }
}

std::string MinimalControllerReply(const std::string& line, const std::string& version) {
  if (line == "HW@GETVER") return version + "\r\nOK\r\n";
  return "INVALID_CMD\r\n";
}

}  // namespace zvsim
