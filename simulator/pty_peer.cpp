#include "pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <deque>
#include <vector>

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

long long PtyPeer::LineNs(size_t bytes, int baud) {
  return baud > 0 ? static_cast<long long>(bytes) * 10 * 1000000000LL / baud : 0;
}

double PtyPeer::ServingCpuSeconds() { return static_cast<double>(servingCpuNs.load()) / 1e9; }

PtyPeer::PtyPeer(ReplyFn reply)
    : reply_([fn = std::move(reply)](const std::string& line) { return Reply::Bytes(fn(line)); }) {
  Open();
}

PtyPeer::PtyPeer(TimedReplyFn reply) : reply_(std::move(reply)) { Open(); }

void PtyPeer::Open() {
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || !ptsname(fd) || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(fd);
    return;
  }
  // Raw on the master sets the slave's line discipline: no echo, no
  // translation, also while no station has the device open.
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  // Non-blocking, so that a station that stops reading can never hold the
  // serving thread in a write, and a stop always gets through.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  slavePath_ = ptsname(fd);
  // A master whose slave nobody holds reports a hang-up to every poll, so
  // waiting for the station to open the device would spin; holding the
  // slave ourselves keeps the line quiet between stations. (The station's
  // exclusive open still works: it takes its lock after this open.)
  holdSlave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  master_ = fd;
  thread_ = std::thread([this] { Serve(); });
}

PtyPeer::~PtyPeer() {
  stop_ = true;
  if (wake_[1] >= 0) {
    const char stop = 's';
    if (write(wake_[1], &stop, 1) < 0) {
      // The pipe is never full with one byte; nothing else to do.
    }
  }
  if (thread_.joinable()) thread_.join();
  if (holdSlave_ >= 0) close(holdSlave_);
  if (master_ >= 0) close(master_);
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

std::string PtyPeer::received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

// The thread sleeps until the next thing it has to do: a line arriving, the
// next reply falling due (to the nanosecond: ppoll, not a millisecond
// timeout rounded down into a busy-wait), room on the line for bytes it
// could not write yet, or the stop. Nothing wakes it while nothing is due.
void PtyPeer::Serve() {
  std::string pending;  // the line being received
  std::deque<Due> due;  // in the order they fall due
  std::string out;      // bytes due that the line has not taken yet
  Clock::time_point lineFree;  // a paced line: when the last queued byte is through
  char buf[4096];
  CpuMeter meter;
  while (!stop_) {
    const Clock::time_point now = Clock::now();
    while (!due.empty() && due.front().at <= now) {
      out += due.front().bytes;
      due.pop_front();
    }
    while (!out.empty()) {
      ssize_t w = write(master_, out.data(), out.size());
      if (w > 0) {
        out.erase(0, static_cast<size_t>(w));
      } else {
        // EAGAIN: the line is full until the station reads; any other
        // error: the line is gone and so are the bytes.
        if (w < 0 && errno != EAGAIN && errno != EINTR) out.clear();
        break;
      }
    }
    meter.Update();

    pollfd p[2] = {{master_, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0},
                   {wake_[0], POLLIN, 0}};
    timespec wait{};
    timespec* timeout = nullptr;
    if (!due.empty()) {
      const auto left = std::max(Clock::duration::zero(), due.front().at - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = static_cast<time_t>(ns / 1000000000);
      wait.tv_nsec = static_cast<long>(ns % 1000000000);
      timeout = &wait;
    }
    // Without a held slave (it could not be opened) a closed line reports
    // a hang-up at once: then look again only every 20 ms.
    const bool hangUpSpins = holdSlave_ < 0;
    if (ppoll(p, 2, timeout, nullptr) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents) break;  // the stop
    if (!(p[0].revents & POLLIN)) {
      if (hangUpSpins && (p[0].revents & (POLLHUP | POLLERR))) usleep(20000);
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
      std::vector<Due> pieces;
      const int baud = baud_;
      if (!answer.pieces.empty()) {
        for (const Piece& p : answer.pieces)
          pieces.push_back({arrived + std::chrono::milliseconds(answer.delayMs + p.atMs), p.bytes});
      } else if (baud > 0 && answer.dripMs == 0) {
        // A millisecond of the line at a time, each piece when its last
        // byte would have arrived.
        const size_t chunk = std::max<size_t>(1, static_cast<size_t>(baud) / 10000);
        const Clock::time_point start = std::max(arrived + std::chrono::milliseconds(answer.delayMs), lineFree);
        for (size_t at = 0; at < answer.bytes.size(); at += chunk) {
          const size_t n = std::min(chunk, answer.bytes.size() - at);
          pieces.push_back({start + std::chrono::nanoseconds(LineNs(at + n, baud)), answer.bytes.substr(at, n)});
        }
        lineFree = start + std::chrono::nanoseconds(LineNs(answer.bytes.size(), baud));
      } else if (answer.dripMs == 0) {
        pieces.push_back({arrived + std::chrono::milliseconds(answer.delayMs), std::move(answer.bytes)});
      } else {
        for (size_t i = 0; i < answer.bytes.size(); ++i)
          pieces.push_back({arrived + std::chrono::milliseconds(answer.delayMs + i * answer.dripMs),
                            answer.bytes.substr(i, 1)});
      }
      for (Due& d : pieces) {
        // Keep the queue ordered by due time; equal times keep their order.
        auto at = std::upper_bound(due.begin(), due.end(), d.at,
                                   [](Clock::time_point t, const Due& x) { return t < x.at; });
        due.insert(at, std::move(d));
      }
    }
    if (pending.size() > kMaxLine) pending.clear();
  }
}

std::string MinimalControllerReply(const std::string& line, const std::string& version) {
  if (line == "HW@GETVER") return version + "\r\nOK\r\n";
  return "ERROR NO.0400 \"INVALID_CMD\"\r\n";  // status 4: a command it does not know
}

}  // namespace zvsim
