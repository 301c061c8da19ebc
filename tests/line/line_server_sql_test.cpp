// The line server's set-up in docs/results.md, on a private PostgreSQL: the
// SQL file examples/line-server.sql, a pg_hba.conf that lets its roles in
// with a password and nothing else, and ~/.pgpass (here PGPASSFILE). A
// station then forwards its rows as zv_station, zv-report reads them as
// zv_report, and neither role can do more than that.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "line/pg_server.h"
#include "station/child_process.h"

namespace fs = std::filesystem;

namespace {

// A statement as `user`; "" when it worked, else the server's reason.
std::string Exec(const std::string& conninfo, const std::string& sql) {
  std::unique_ptr<PGconn, void (*)(PGconn*)> c(PQconnectdb(conninfo.c_str()), PQfinish);
  if (PQstatus(c.get()) != CONNECTION_OK) return PQerrorMessage(c.get());
  std::unique_ptr<PGresult, void (*)(PGresult*)> r(PQexec(c.get(), sql.c_str()), PQclear);
  const ExecStatusType s = PQresultStatus(r.get());
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK ? std::string() : PQresultErrorMessage(r.get());
}

std::string RandomPassword() {
  std::random_device rd;
  std::string p;
  for (int i = 0; i < 24; ++i) p += "abcdefghijkmnpqrstuvwxyz23456789"[rd() % 32];
  return p;
}

TEST(LineServer, TheSqlFileGivesTheForwarderAndTheReportJustTheirRights) {
  zvtest::PgServer pg;
  ASSERT_TRUE(pg.Init()) << pg.error();
  const std::string socket = "host=" + pg.dir() + " port=5432 ";
  zvtest::Finished sql = zvtest::Run({"/usr/bin/psql", socket + "user=postgres dbname=postgres", "-X", "-q", "-v",
                                      "ON_ERROR_STOP=1", "-f", ZV_SOURCE_DIR "/examples/line-server.sql"},
                                     60000);
  ASSERT_EQ(sql.status, 0) << sql.out << sql.err;
  // What \password does, with passwords of this test's own.
  const std::string stationPassword = RandomPassword(), reportPassword = RandomPassword();
  ASSERT_EQ(Exec(pg.conninfo(), "ALTER ROLE zv_station PASSWORD '" + stationPassword + "'"), "");
  ASSERT_EQ(Exec(pg.conninfo(), "ALTER ROLE zv_report PASSWORD '" + reportPassword + "'"), "");
  // docs/results.md's pg_hba.conf lines, on the socket instead of the line's network.
  {
    std::ofstream hba(pg.dir() + "/data/pg_hba.conf");
    hba << "local all postgres trust\n"
           "local line zv_station scram-sha-256\n"
           "local line zv_report scram-sha-256\n";
  }
  ASSERT_TRUE(pg.Stop("fast"));
  ASSERT_TRUE(pg.Start()) << pg.error();
  const fs::path home = pg.dir() + "-home";
  fs::create_directories(home);
  {
    std::ofstream pass(home / ".pgpass");
    pass << pg.dir() << ":5432:line:zv_station:" << stationPassword << "\n"
         << pg.dir() << ":5432:line:zv_report:" << reportPassword << "\n";
  }
  fs::permissions(home / ".pgpass", fs::perms::owner_read | fs::perms::owner_write);
  setenv("PGPASSFILE", (home / ".pgpass").c_str(), 1);

  const std::string station = socket + "dbname=line user=zv_station";
  const std::string report = socket + "dbname=line user=zv_report";
  zvtest::Finished run = zvtest::Run({ZV_STATION_EXE, "run", ZV_LINE_PLAN, "-n", "1", "-w", (home / "st").string(),
                                      "--line-db", station, "--station", "L1-ST1", "--progress", "never"},
                                     120000);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(": 0 rows wait to be forwarded (connected)"), std::string::npos) << run.out;
  zvtest::Finished shown = zvtest::Run({ZV_REPORT_EXE, report, "-o", (home / "line.html").string()}, 60000);
  EXPECT_EQ(shown.status, 0) << shown.out << shown.err;
  std::string count;
  {
    std::unique_ptr<PGconn, void (*)(PGconn*)> c(PQconnectdb((socket + "user=postgres dbname=line").c_str()),
                                                 PQfinish);
    std::unique_ptr<PGresult, void (*)(PGresult*)> r(
        PQexec(c.get(), "SELECT (SELECT count(*) FROM zv.run_results) || ' ' || (SELECT count(*) > 0 FROM "
                        "zv.item_results)"),
        PQclear);
    if (PQresultStatus(r.get()) == PGRES_TUPLES_OK) count = PQgetvalue(r.get(), 0, 0);
  }
  EXPECT_EQ(count, "1 true");

  // And no more than that.
  EXPECT_NE(Exec(station, "CREATE TABLE public.other (a int)"), "");
  EXPECT_NE(Exec(station, "CREATE DATABASE other"), "");
  EXPECT_NE(Exec(station, "CREATE ROLE other"), "");
  EXPECT_NE(Exec(socket + "dbname=postgres user=zv_station", "SELECT 1"), "");
  EXPECT_EQ(Exec(report, "SELECT count(*) FROM run_results"), "");
  EXPECT_NE(Exec(report, "DELETE FROM run_results"), "");
  EXPECT_NE(Exec(report, "INSERT INTO stations (station_uid) VALUES ('x')"), "");
  EXPECT_NE(Exec(socket + "dbname=line user=zv_station password=wrong", "SELECT 1"), "");
  unsetenv("PGPASSFILE");
  EXPECT_NE(Exec(station, "SELECT 1"), "");  // without its password file it is refused
  fs::remove_all(home);
}

}  // namespace
