// The line, live: three stations on their embedded simulators forward to a
// private PostgreSQL; zv-line reads it as zv_line; headless Chromium watches
// the page (live_page.mjs). And the live row itself, the read-only role and
// what zv-line says when the database goes away.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "live/live_line.h"

namespace fs = std::filesystem;
using zvtest::Background;

namespace {

// Waits for a query of the server to give `want` (polled; the stations and
// the page run on their own clocks).
bool WaitForQuery(const zvtest::PgServer& pg, const std::string& sql, const std::string& want, int ms,
                  std::string& got) {
  // The query runs before the clock is looked at, so it is tried at least once even with a wait of
  // 0. After a timeout `got` keeps the last answer for the failure message.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // LineValue returns the server's error as text, so a query that fails for now is merely an
    // answer other than `want` and is tried again.
    got = zvtest::LineValue(pg, sql);
    if (got == want) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string Uid(const zvtest::PgServer& pg, const std::string& station) {
  const std::string uid = zvtest::LineValue(pg, "SELECT station_uid FROM zv.stations WHERE station = '" + station + "'");
  // A uid has 32 characters; "(no row)" has 8 and so becomes an empty string, which the caller can
  // test for.
  return uid.size() == 32 ? uid : std::string();
}

std::vector<std::string> StationArgs(const std::string& line, const fs::path& work, const std::string& name,
                                     const std::string& profile, int handsets) {
  // Each station gets a work folder named after itself, so stations running side by side do not
  // write into the same one.
  return {ZV_STATION_EXE, "run", ZV_LIVE_DIR "/live_station.xml", "-n", std::to_string(handsets),
          "-w", (work / name).string(), "--sim-profile", ZV_LIVE_DIR "/" + profile,
          "--line-db", line, "--station", name, "--progress", "never"};
}

// Every test gets its own database server and work folder. Background processes are locals of the
// test body, so they are killed before TearDown removes the folder that holds their logs, also
// when an ASSERT leaves the body early.
class LiveLine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // A fatal failure here makes GoogleTest skip the test body, so the tests may rely on a
    // database that is set up.
    ASSERT_TRUE(zvtest::MakeLineDatabase(pg_, why)) << why;
    work_ = zvtest::MakeTempDir("zvlive");
    ASSERT_FALSE(work_.empty());
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a file that cannot be deleted does not fail
    // the test.
    std::error_code ec;
    fs::remove_all(work_, ec);
  }
  std::string Query1(const std::string& sql) { return zvtest::LineValue(pg_, sql); }
  zvtest::PgServer pg_;
  fs::path work_;
};

TEST_F(LiveLine, TheLiveRowSaysWhatTheStationDidAndTheLineRoleOnlyReadsIt) {
  zvtest::Finished run =
      zvtest::Run(StationArgs(zvtest::LineAs(pg_, "zv_station"), work_, "L1-ST1", "pass.profile", 2), 60000);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // concat_ws leaves out NULLs, so the item is turned into '-' to keep its place in the text.
  // After two handsets the row must describe the second: run 2, serial ZVPASS0002. The two time
  // comparisons come out as t.
  EXPECT_EQ(Query1("SELECT concat_ws(' ', s.station, l.window_no, l.run_no, l.serial, coalesce(l.item, '-'),"
                   " l.last_item, l.last_verdict, l.failed_items, l.version, l.last_contact <= now(),"
                   " l.handset_since <= l.last_verdict_at)"
                   " FROM zv.station_live l JOIN zv.stations s USING (station_uid)"),
            "L1-ST1 1 2 ZVPASS0002 - HW@DEINIT PASS 0 " ZV_PROJECT_VERSION " t t");
  // Two handsets still give one row: the station's live row is replaced, not added to.
  EXPECT_EQ(Query1("SELECT count(*) FROM zv.station_live"), "1");

  const std::string reader = zvtest::LineAs(pg_, "zv_line");
  // Each statement gets a connection of its own, so a SET in one text cannot carry over to the
  // next.
  const auto as = [&](const std::string& sql) {
    std::unique_ptr<PGconn, void (*)(PGconn*)> c(PQconnectdb(reader.c_str()), PQfinish);
    std::unique_ptr<PGresult, void (*)(PGresult*)> r(PQexec(c.get(), sql.c_str()), PQclear);
    // PQexec returns the result of the last statement it ran and stops at the first error, so a
    // text with several statements succeeds only if all of them do.
    const ExecStatusType s = PQresultStatus(r.get());
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  };
  // This read also shows that the role can connect; without it, the refusals below could come from
  // a failed connection. The table names carry no schema, so the role's search path has to find
  // them.
  EXPECT_TRUE(as("SELECT count(*) FROM station_live, item_results, run_results, stations"));
  for (const char* write : {"UPDATE station_live SET serial = 'x'", "DELETE FROM item_results",
                            "SET default_transaction_read_only = off; INSERT INTO stations (station_uid) VALUES ('x')",
                            "CREATE TABLE zv.other (a int)"})
    EXPECT_FALSE(as(write)) << write;
}

TEST_F(LiveLine, ZvLineSaysWhenTheDatabaseIsAwayWithoutItsPasswordAndMarksTheFiguresStale) {
  zvtest::Finished run =
      zvtest::Run(StationArgs(zvtest::LineAs(pg_, "zv_station"), work_, "L1-ST1", "pass.profile", 1), 60000);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const int port = zvtest::FreeLocalPort();
  Background line({ZV_LINE_EXE, "--line-db", zvtest::LineAs(pg_, "zv_line") + " password=Sesame-7781",
                   "--listen", "127.0.0.1:" + std::to_string(port), "--poll-ms", "50"},
                  (work_ / "zv-line.log").string());
  // The log line is the sign that the page is being served; asking over HTTP earlier could meet a
  // closed port.
  ASSERT_TRUE(line.WaitForLog("the page is http://127.0.0.1:" + std::to_string(port) + "/", 10000)) << line.Log();
  httplib::Client http("127.0.0.1", port);
  const auto state = [&] {
    auto r = http.Get("/state");
    // The substitute text contains neither "ok" value, so waitFor goes on polling through a failed
    // request.
    return r && r->status == 200 ? r->body : std::string("(no answer)");
  };
  // Gives back a newly fetched state whether or not the text turned up within 15 seconds, so
  // callers must search the result themselves.
  const auto waitFor = [&](const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (state().find(text) == std::string::npos && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return state();
  };
  EXPECT_NE(waitFor("\"ok\":true").find("\"name\":\"L1-ST1\""), std::string::npos) << state();

  // PostgreSQL's immediate stop does not wait for clients, so zv-line loses its connection in the
  // middle of its work.
  ASSERT_TRUE(pg_.Stop("immediate"));
  const std::string away = waitFor("\"ok\":false");
  EXPECT_NE(away.find("\"staleSince\":"), std::string::npos) << away;
  EXPECT_NE(away.find("\"name\":\"L1-ST1\""), std::string::npos) << "the last figures, marked stale: " << away;
  EXPECT_TRUE(line.WaitForLog(" cannot be read: ", 10000)) << line.Log();
  EXPECT_NE(line.Log().find("(the page marks its figures stale)"), std::string::npos) << line.Log();

  ASSERT_TRUE(pg_.Start()) << pg_.error();
  EXPECT_NE(waitFor("\"ok\":true").find("\"ok\":true"), std::string::npos) << state();
  EXPECT_TRUE(line.WaitForLog(" answers again", 10000)) << line.Log();
  // Looked for only after the outage and the recovery, so that the messages of both are covered.
  EXPECT_EQ(line.Log().find("Sesame"), std::string::npos) << line.Log();
  // A second server on the port is refused, not let in to share it.
  zvtest::Finished second = zvtest::Run({ZV_LINE_EXE, "--line-db", zvtest::LineAs(pg_, "zv_line"), "--listen",
                                         "127.0.0.1:" + std::to_string(port)},
                                        10000);
  // The first zv-line is still running and holds the port, so the second must end by itself with
  // status 3 and name the address.
  EXPECT_EQ(second.status, 3) << second.err;
  EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos) << second.err;
  // The page and its assets, with a policy that runs no script but its own.
  auto page = http.Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  for (const char* asset : {"/line.js", "/line.css", "/chart.js"}) {
    auto a = http.Get(asset);
    EXPECT_TRUE(a && a->status == 200 && a->body.size() > 100) << asset;
  }
}

TEST_F(LiveLine, TheBrowserSeesTilesAlarmsASilentStationAndMarkupAsText) {
  // Checked before any process starts, so a missing package is reported with the way to install it
  // and not as a failure of the browser script.
  ASSERT_TRUE(fs::exists(ZV_LIVE_DIR "/node_modules/puppeteer-core"))
      << "puppeteer-core is missing: scripts/setup test (or: cd tests/live && npm ci)";
  const std::string line = zvtest::LineAs(pg_, "zv_station");
  Background pass(StationArgs(line, work_, "L1-PASS", "pass.profile", 0), (work_ / "pass.log").string());
  Background markup(StationArgs(line, work_, "L1-MARKUP", "markup.profile", 0), (work_ / "markup.log").string());
  Background failing(StationArgs(line, work_, "L1-FAIL", "failing.profile", 0), (work_ / "failing.log").string());
  std::string got;
  // Waits until all three stations have a live row with a name, since the uids are looked up next
  // and the page is to show all three.
  ASSERT_TRUE(WaitForQuery(pg_,
                           "SELECT count(*) FROM zv.station_live JOIN zv.stations USING (station_uid)"
                           " WHERE station IS NOT NULL",
                           "3", 20000, got))
      << got;
  const std::string passUid = Uid(pg_, "L1-PASS"), failUid = Uid(pg_, "L1-FAIL");
  ASSERT_FALSE(passUid.empty() || failUid.empty());

  const int port = zvtest::FreeLocalPort();
  // The thresholds are set low so that alarms can arise within the script's run: 3 seconds of
  // silence, 2 handsets, 2 failures of an item.
  Background server({ZV_LINE_EXE, "--line-db", zvtest::LineAs(pg_, "zv_line"), "--listen",
                     "127.0.0.1:" + std::to_string(port), "--silent-after", "3", "--fpy-handsets", "2",
                     "--item-min-failures", "2", "--poll-ms", "100"},
                    (work_ / "zv-line.log").string());
  ASSERT_TRUE(server.WaitForLog("the page is", 10000)) << server.Log();
  std::string postmaster;
  {
    std::ifstream pid(pg_.dir() + "/data/postmaster.pid");
    // The first line of PostgreSQL's postmaster.pid is the server's process number.
    std::getline(pid, postmaster);
  }
  const char* shot = std::getenv("ZV_LIVE_SHOT");
  // The script takes its arguments by position, so their order here must match live_page.mjs. An
  // unset ZV_LIVE_SHOT is passed as an empty text, because a null pointer cannot become a
  // std::string.
  zvtest::Finished page = zvtest::Run({"/usr/bin/node", ZV_LIVE_DIR "/live_page.mjs",
                                       "http://127.0.0.1:" + std::to_string(port) + "/", failUid,
                                       std::to_string(pass.pid()), passUid, postmaster, shot ? shot : ""},
                                      60000);
  // The checks on the page are made in the script, and its exit status is the verdict; zv-line's
  // log is added to a failure because the cause may lie on the server's side.
  EXPECT_EQ(page.status, 0) << page.out << page.err << "\nzv-line:\n" << server.Log();
  std::cout << page.out;
}

}  // namespace
