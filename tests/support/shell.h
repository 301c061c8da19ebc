// Runs a shell command and collects what it prints, for tests that drive
// desktop and browser tools (xdotool, Chromium, ImageMagick).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace zvtest {

struct ShellRun {
  int status = -1;  // exit status; -1 when it could not run or was killed
  std::string out;
};

inline ShellRun Shell(const std::string& command) {
  ShellRun r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace zvtest
