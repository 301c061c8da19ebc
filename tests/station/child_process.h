// Runs the station's programs as a person does, in their own processes, and
// collects what they print.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zvtest {

struct Finished {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out, err;
};

struct ChildOptions {
  bool input = false;  // a pipe to its stdin, for Send()
  // Its stdin on a pseudo-terminal instead of a pipe, for Send(): an
  // operator's keys at a terminal.
  bool terminalInput = false;
  // From root: run without the capabilities that let root write and enter
  // any folder, so that a folder's own mode bits refuse it as they refuse a
  // user. (Becoming another user instead would need the whole build tree
  // to be readable by that user, which a private temporary clone is not.)
  bool bareRoot = false;
};

// Drops CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER from the
// bounding set (which a root program's capabilities come from at exec) and
// keeps no ambient ones; false when the system refuses.
inline bool DropFileOverrides() {
  for (int cap : {1, 2, 3})
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
  return prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0;
}

class Child {
 public:
  // Starts `argv[0]` with the C locale (the station then writes UTF-8).
  explicit Child(const std::vector<std::string>& argv, ChildOptions options = {}) {
    int o[2], e[2], i[2] = {-1, -1};
    if (pipe(o) != 0 || pipe(e) != 0) return;
    if (options.terminalInput) {
      if (openpty(&i[1], &i[0], nullptr, nullptr, nullptr) != 0) return;
    } else if (options.input && pipe(i) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(o[1], 1);
      dup2(e[1], 2);
      close(o[0]);
      close(e[0]);
      if (i[0] >= 0) {
        dup2(i[0], 0);
        close(i[1]);
      }
      if (options.bareRoot && !DropFileOverrides()) _exit(126);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      setenv("LC_ALL", "C", 1);
      execv(args[0], args.data());
      _exit(127);
    }
    close(o[1]);
    close(e[1]);
    if (i[0] >= 0) {
      close(i[0]);
      in_ = i[1];
    }
    out_ = o[0];
    err_ = e[0];
  }
  ~Child() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      Wait(5000);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    if (in_ >= 0) close(in_);
  }
  // Writes to its stdin (started with `input`).
  void Send(const std::string& text) {
    if (in_ >= 0 && write(in_, text.data(), text.size()) < 0) {
      close(in_);
      in_ = -1;
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads what has come until `text` shows on stdout or `ms` pass.
  bool WaitForOutput(const std::string& text, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got_.out.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (!Pump(50)) return got_.out.find(text) != std::string::npos;
    }
    return true;
  }
  void Signal(int sig) {
    if (pid_ > 0 && !done_) kill(pid_, sig);
  }
  // Collects everything until the program ends, killing it after `ms`.
  Finished Wait(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Pump(100)) {
      if (std::chrono::steady_clock::now() > until) kill(pid_, SIGKILL);
    }
    int st = 0;
    if (pid_ > 0 && !done_) waitpid(pid_, &st, 0);
    done_ = true;
    got_.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    return got_;
  }
  const std::string& out() const { return got_.out; }

 private:
  // False once both pipes are at their end.
  bool Pump(int ms) {
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int n = 0;
    for (pollfd& x : p) n += x.fd >= 0 ? 1 : 0;
    if (n == 0) return false;
    if (poll(p, 2, ms) <= 0) return true;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t r = read(p[i].fd, buf, sizeof buf);
      if (r > 0) {
        (i == 0 ? got_.out : got_.err).append(buf, static_cast<size_t>(r));
      } else {
        close(p[i].fd);
        (i == 0 ? out_ : err_) = -1;
      }
    }
    return true;
  }
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1, in_ = -1;
  bool done_ = false;
  Finished got_;
};

inline Finished Run(const std::vector<std::string>& argv, int ms = 120000, ChildOptions options = {}) {
  Child c(argv, options);
  return c.Wait(ms);
}

}  // namespace zvtest
