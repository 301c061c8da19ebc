// Runs a cross-built Windows program through scripts/wine-run and gives its
// exit code (128 when it did not exit normally). ZV_WINE_COM in the
// environment links Wine's COM ports for the run.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

namespace zvtest {

inline int RunUnderWine(const char* wineRun, const char* program) {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/bash", "bash", wineRun, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace zvtest
