#include "pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace zvsim {

PtyPeer::PtyPeer(ReplyFn reply) : reply_(std::move(reply)) {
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
  char buf[4096];
  while (!stop_) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    if (!(p.revents & POLLIN)) {
      usleep(20000);  // POLLHUP while the station has the line closed
      continue;
    }
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) continue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      received_.append(buf, static_cast<size_t>(n));
    }
    pending.append(buf, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find("\r\n")) != std::string::npos) {
      std::string answer = reply_(pending.substr(0, end));
      pending.erase(0, end + 2);
      size_t off = 0;
      while (off < answer.size()) {
        ssize_t w = write(master_, answer.data() + off, answer.size() - off);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
      }
    }
  }
}

std::string MinimalControllerReply(const std::string& line, const std::string& version) {
  if (line == "HW@GETVER") return version + "\r\nOK\r\n";
  return "INVALID_CMD\r\n";
}

}  // namespace zvsim
