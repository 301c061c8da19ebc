#include "pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

void WriteAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = write(fd, bytes.data() + off, bytes.size() - off);
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
}

}  // namespace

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
  while (!stop_) {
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
      std::vector<Due> pieces;
      if (answer.dripMs == 0) {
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
    while (!due.empty() && due.front().at <= Clock::now()) {
      WriteAll(master_, due.front().bytes);
      due.pop_front();
    }
  }
}

std::string MinimalControllerReply(const std::string& line, const std::string& version) {
  if (line == "HW@GETVER") return version + "\r\nOK\r\n";
  return "ERROR NO.0400 \"INVALID_CMD\"\r\n";  // status 4: a command it does not know
}

}  // namespace zvsim
