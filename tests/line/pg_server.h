// A private PostgreSQL server for a test: Debian's initdb and pg_ctl in a
// temporary folder, reached through a Unix socket in that folder (no TCP
// port, so tests running at once never meet), or, for a Windows station
// under Wine, which has no Unix socket for libpq, also on 127.0.0.1 at a
// port of its own with passwords (InitTcp). PostgreSQL refuses to run as
// root, so as root the server runs as the postgres user.
#pragma once

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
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

// A fresh private folder under $TMPDIR (else /tmp); "" when none can be made.
inline std::string MakeTempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

// A TCP port on 127.0.0.1 the system has just given out and taken back: free
// for the server that starts a moment later.
inline int FreeLocalPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}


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

  // Also on 127.0.0.1, with the password `password` for user postgres,
  // checked by `method` (scram-sha-256, md5, password or trust) on TCP.
  bool InitTcp(const std::string& password, const std::string& method = "scram-sha-256") {
    port_ = FreeLocalPort();
    if (port_ == 0) return Failed("no free TCP port on 127.0.0.1");
    password_ = password;
    hostAuth_ = method;
    return Init();
  }

  // Makes the cluster and starts it; false with the reason in error().
  bool Init() {
    bin_ = FindBin();
    if (bin_.empty())
      return Failed("no /usr/lib/postgresql/*/bin/initdb (package postgresql; run scripts/setup)");
    dir_ = MakeTempDir("zvpg");
    if (dir_.empty()) return Failed("cannot make a folder in $TMPDIR or /tmp");
    asRoot_ = geteuid() == 0;
    if (asRoot_) {
      const passwd* pw = getpwnam("postgres");
      if (!pw) return Failed("no postgres user (package postgresql)");
      if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        return Failed("chown of " + dir_ + " failed");
    }
    chmod(dir_.c_str(), 0700);
    std::string auth = " -A trust";
    if (port_ != 0) {
      // The test's own queries come through the socket, the station's by TCP.
      std::ofstream(dir_ + "/pw") << password_ << "\n";
      if (asRoot_) ChownToPostgres(dir_ + "/pw");
      auth = " --auth-local=trust --auth-host=" + hostAuth_ + " --pwfile=" + Quote(dir_ + "/pw");
    }
    if (!Run(Quote(bin_ + "/initdb") + " -D " + Quote(data()) + auth +
             " -U postgres -E UTF8 --locale=C --no-sync -N > " +
             Quote(dir_ + "/initdb.log") + " 2>&1"))
      return Failed("initdb failed: " + Slurp(dir_ + "/initdb.log"));
    return Start();
  }

  bool Start() {
    // Sockets only, in the test's folder.
    const std::string listen = port_ ? "127.0.0.1" : "";
    const std::string opts = "-c listen_addresses='" + listen + "' -k " + dir_ + " -p " +
                             std::to_string(port_ ? port_ : 5432) +
                             (hostAuth_ == "md5" ? " -c password_encryption=md5" : "");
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

  // A login role that must give its password (SCRAM) over the socket;
  // every other role keeps trust.
  bool AddPasswordRole(const std::string& role, const std::string& password) {
    std::string why;
    Query("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'; SELECT 1", &why);
    if (!why.empty()) return Failed(why);
    const std::string hba = data() + "/pg_hba.conf";
    const std::string old = Slurp(hba);
    {
      std::ofstream out(hba, std::ios::trunc);
      out << "local all " << role << " scram-sha-256\n" << old;
      if (!out) return Failed("cannot write " + hba);
    }
    if (!Run(Quote(bin_ + "/pg_ctl") + " -D " + Quote(data()) + " reload > /dev/null 2>&1"))
      return Failed("pg_ctl reload failed");
    // The server reads the file again a moment after the signal: until a
    // wrong password is turned down, it has not.
    const std::string wrong = "host=" + dir_ + " port=5432 dbname=postgres user=" + role +
                              " password=not-" + password;
    for (int i = 0; i < 200; ++i) {
      PGconn* c = PQconnectdb(wrong.c_str());
      const bool in = PQstatus(c) == CONNECTION_OK;
      PQfinish(c);
      if (!in) return true;
      usleep(50000);
    }
    return Failed("the server still lets " + role + " in without its password");
  }

  bool Running() {
    return Run(Quote(bin_ + "/pg_ctl") + " -D " + Quote(data()) + " status > /dev/null 2>&1");
  }

  std::string conninfo() const {
    return "host=" + dir_ + " port=" + std::to_string(port_ ? port_ : 5432) +
           " user=postgres dbname=postgres";
  }
  // The TCP way in (InitTcp), as a station names it.
  std::string tcpConninfo() const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres password=" + password_ +
           " dbname=postgres";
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

  // initdb runs as postgres and reads the password file.
  static void ChownToPostgres(const std::string& file) {
    const passwd* pw = getpwnam("postgres");
    if (pw && chown(file.c_str(), pw->pw_uid, pw->pw_gid) != 0) std::remove(file.c_str());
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
  int port_ = 0;  // 0: the socket only
  std::string password_, hostAuth_;
};

}  // namespace zvtest
