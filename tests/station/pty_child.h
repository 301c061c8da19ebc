// A station program at a terminal: its standard input, output and error on
// a pseudo-terminal that the test types into and reads, as an operator's
// terminal would be.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace zvtest {

class PtyChild {
 public:
  explicit PtyChild(const std::vector<std::string>& argv) {
    winsize ws{};
    ws.ws_row = 40;
    ws.ws_col = 200;
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      setenv("LC_ALL", "C", 1);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~PtyChild() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      Wait(5000);
    }
    if (master_ >= 0) close(master_);
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  // Keys as the operator types them.
  void Type(const std::string& keys) {
    if (master_ >= 0 && write(master_, keys.data(), keys.size()) < 0) {
    }
  }
  void Signal(int sig) {
    if (pid_ > 0 && !done_) kill(pid_, sig);
  }
  // Reads until `text` has shown after position `from` of the output, or
  // `ms` pass.
  bool WaitFor(const std::string& text, int ms, size_t from = 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (!Pump(50)) return out_.find(text, from) != std::string::npos;
    }
    return true;
  }
  // Everything until the program ends (killed after `ms`); its exit status,
  // 128 + signal when killed.
  int Wait(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int st = 0;
    for (;;) {
      Pump(50);
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() > until) kill(pid_, SIGKILL);
    }
    while (Pump(50)) {
    }
    done_ = true;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  }
  const std::string& out() const { return out_; }

 private:
  // False once nothing more can come.
  bool Pump(int ms) {
    if (master_ < 0) return false;
    pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    ssize_t r = read(master_, buf, sizeof buf);
    if (r <= 0) return false;  // EIO once the program's side is closed
    out_.append(buf, static_cast<size_t>(r));
    return true;
  }
  pid_t pid_ = -1;
  int master_ = -1;
  bool done_ = false;
  std::string out_;
};

}  // namespace zvtest
