// A line for the live page's tests: a private PostgreSQL set up by the
// README's SQL file, zv-station processes on their embedded simulators
// forwarding to it, and zv-line reading it as zv_line. Processes write
// into files, so a station that runs for long never blocks on a full pipe.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "line/pg_server.h"
#include "station/child_process.h"

namespace zvtest {

// A program in the background, its output in a file; killed at the end.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::string& log) : log_(log) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      setenv("LC_ALL", "C", 1);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Background() { Kill(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  pid_t pid() const { return pid_; }
  void Kill(int sig = SIGKILL) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string Log() const {
    std::ifstream in(log_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits until the log holds `text`.
  bool WaitForLog(const std::string& text, int ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
  std::string log_;
};

// The line's database as examples/line-server.sql makes it, on a private
// server whose socket lets every role in (the roles' rights are what is
// under test, not their passwords).
inline bool MakeLineDatabase(PgServer& pg, std::string& why) {
  if (!pg.Init()) {
    why = pg.error();
    return false;
  }
  Finished sql = Run({"/usr/bin/psql", "host=" + pg.dir() + " port=5432 user=postgres dbname=postgres", "-X", "-q",
                      "-v", "ON_ERROR_STOP=1", "-f", ZV_SOURCE_DIR "/examples/line-server.sql"},
                     60000);
  why = sql.out + sql.err;
  return sql.status == 0;
}

inline std::string LineAs(const PgServer& pg, const std::string& role) {
  return "host=" + pg.dir() + " port=5432 dbname=line user=" + role;
}

}  // namespace zvtest

namespace zvtest {

// The first value of a query in the line database, as its owner; "(no row)"
// when none, or the server's reason.
inline std::string LineValue(const PgServer& pg, const std::string& sql) {
  std::unique_ptr<PGconn, void (*)(PGconn*)> c(PQconnectdb(LineAs(pg, "postgres").c_str()), PQfinish);
  std::unique_ptr<PGresult, void (*)(PGresult*)> r(PQexec(c.get(), sql.c_str()), PQclear);
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return PQresultErrorMessage(r.get());
  return PQntuples(r.get()) > 0 && PQnfields(r.get()) > 0 ? PQgetvalue(r.get(), 0, 0) : "(no row)";
}

}  // namespace zvtest
