// A private PostgreSQL server for a test: Debian's initdb and pg_ctl in a
// temporary folder, reached only through a Unix socket in that folder (no
// TCP port, so tests running at once never meet). PostgreSQL refuses to
// run as root, so as root the server runs as the postgres user.
#pragma once

#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zvtest {

class PgServer {
 public:
  PgServer() = default;
  ~PgServer() {
    if (!dir_.empty()) {
      Stop("immediate");
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // Makes the cluster and starts it; false with the reason in error().
  bool Init() {
    bin_ = FindBin();
    if (bin_.empty())
      return Failed("no /usr/lib/postgresql/*/bin/initdb (package postgresql; run scripts/setup)");
    // Under $TMPDIR when set, so that a run can keep its servers apart.
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvpg-XXXXXX";
    if (!mkdtemp(&tmpl[0])) return Failed("mkdtemp failed in " + tmpl);
    dir_ = tmpl;
    asRoot_ = geteuid() == 0;
    if (asRoot_) {
      const passwd* pw = getpwnam("postgres");
      if (!pw) return Failed("no postgres user (package postgresql)");
      if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        return Failed("chown of " + dir_ + " failed");
    }
    chmod(dir_.c_str(), 0700);
    if (!Run(Quote(bin_ + "/initdb") + " -D " + Quote(data()) +
             " -A trust -U postgres -E UTF8 --locale=C --no-sync -N > " +
             Quote(dir_ + "/initdb.log") + " 2>&1"))
      return Failed("initdb failed: " + Slurp(dir_ + "/initdb.log"));
    return Start();
  }

  bool Start() {
    // Sockets only, in the test's folder.
    const std::string opts = "-c listen_addresses='' -k " + dir_ + " -p 5432";
    if (!Run(Quote(bin_ + "/pg_ctl") + " -D " + Quote(data()) + " -l " +
             Quote(dir_ + "/server.log") + " -o " + Quote(opts) +
             " -w -t 60 start > /dev/null 2>&1"))
      return Failed("pg_ctl start failed: " + Slurp(dir_ + "/server.log"));
    return true;
  }

  // mode: "fast" (clean) or "immediate" (as if the server died).
  bool Stop(const std::string& mode = "fast") {
    if (dir_.empty() || bin_.empty()) return false;
    return Run(Quote(bin_ + "/pg_ctl") + " -D " + Quote(data()) + " -m " + mode +
               " -w -t 60 stop > /dev/null 2>&1");
  }

  bool Running() {
    return Run(Quote(bin_ + "/pg_ctl") + " -D " + Quote(data()) + " status > /dev/null 2>&1");
  }

  std::string conninfo() const {
    return "host=" + dir_ + " port=5432 user=postgres dbname=postgres";
  }
  const std::string& error() const { return error_; }
  const std::string& dir() const { return dir_; }

  // Rows of a query as text ("" for NULL); an empty result on failure,
  // with the reason in `why`.
  std::vector<std::vector<std::string>> Query(const std::string& sql,
                                              std::string* why = nullptr) const {
    std::vector<std::vector<std::string>> rows;
    std::unique_ptr<PGconn, void (*)(PGconn*)> c(PQconnectdb(conninfo().c_str()), PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK) {
      if (why) *why = PQerrorMessage(c.get());
      return rows;
    }
    PQsetClientEncoding(c.get(), "UTF8");
    std::unique_ptr<PGresult, void (*)(PGresult*)> r(PQexec(c.get(), sql.c_str()), PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
      if (why) *why = PQresultErrorMessage(r.get());
      return rows;
    }
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      std::vector<std::string> row;
      for (int j = 0; j < PQnfields(r.get()); ++j) row.emplace_back(PQgetvalue(r.get(), i, j));
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  std::string data() const { return dir_ + "/data"; }

  static std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }

  bool Run(const std::string& command) const {
    const std::string full = asRoot_ ? "runuser -u postgres -- sh -c " + Quote(command) : command;
    return std::system(full.c_str()) == 0;
  }

  static std::string FindBin() {
    std::string best;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      const std::string bin = e.path().string() + "/bin";
      if (std::filesystem::exists(bin + "/initdb") && bin > best) best = bin;
    }
    return best;
  }

  static std::string Slurp(const std::string& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  bool Failed(const std::string& why) {
    error_ = why;
    return false;
  }

  std::string bin_, dir_, error_;
  bool asRoot_ = false;
};

}  // namespace zvtest
