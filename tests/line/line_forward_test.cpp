// Stations forward their stored rows to a real PostgreSQL server that the
// test starts, stops and starts again: at the end every row of every station
// is there exactly once, in the order of the station's own file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "line/line_checks.h"
#include "line/pg_server.h"
#include "plenkor.h"
#include "station/child_process.h"

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

namespace {

using zvtest::ExpectForwardedExactlyOnce;
using zvtest::SqliteRows;
using zvtest::Uid;

class Line : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pg_.Init()) << pg_.error();
    const std::string made = zvtest::MakeTempDir("zvline");
    ASSERT_FALSE(made.empty());
    dir_ = made;
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure())
      fs::remove_all(dir_, ec);
    else
      std::fprintf(stderr, "kept %s and %s\n", dir_.c_str(), pg_.dir().c_str());
  }

  std::vector<std::string> Writer(const std::string& station, int runs, int items,
                                  std::vector<std::string> more) {
    std::vector<std::string> argv = {ZV_LINE_WRITER,
                                     "--results",
                                     (dir_ / (station + ".db")).string(),
                                     "--station",
                                     station,
                                     "--line",
                                     pg_.conninfo(),
                                     "--runs",
                                     std::to_string(runs),
                                     "--items",
                                     std::to_string(items)};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }

  zvtest::PgServer pg_;
  fs::path dir_;
};

TEST_F(Line, StationsWritingAtOnceLoseAndDoubleNothingAcrossAServerCrash) {
  const std::vector<std::string> stations = {"L1-ST1", "L1-ST2", "L1-ST3", "L1-ST4"};
  std::vector<std::unique_ptr<zvtest::Child>> writers;
  for (const std::string& s : stations)
    writers.push_back(std::make_unique<zvtest::Child>(
        Writer(s, 50, 5, {"--pause-ms", "4", "--flush-ms", "60000"})));
  // While they write: the server dies (no clean shutdown) and comes back.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(pg_.Stop("immediate"));
  EXPECT_FALSE(pg_.Running());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(pg_.Start()) << pg_.error();
  for (size_t i = 0; i < writers.size(); ++i) {
    zvtest::Finished f = writers[i]->Wait(120000);
    EXPECT_EQ(f.status, 0) << stations[i] << ": " << f.out << f.err;
    EXPECT_NE(f.out.find("stored 300 rows (0 uploads failed)"), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("waiting 0 (connected)"), std::string::npos) << f.out;
  }
  for (const std::string& s : stations)
    EXPECT_EQ(ExpectForwardedExactlyOnce(pg_, dir_ / (s + ".db")), 300u) << s;

  // Each station once, by name; the texts arrive as UTF-8.
  Rows names = pg_.Query("SELECT station FROM stations ORDER BY station");
  ASSERT_EQ(names.size(), stations.size());
  for (size_t i = 0; i < stations.size(); ++i) EXPECT_EQ(names[i][0], stations[i]);
  Rows keypad =
      pg_.Query("SELECT info FROM item_results WHERE station = 'L1-ST1' AND local_id = 1");
  ASSERT_EQ(keypad.size(), 1u);
  EXPECT_EQ(keypad[0][0], "item=键盘|msg=失败 r0i0");
  // Every item row is tied to its run, and the run to its handset.
  Rows tied = pg_.Query(
      "SELECT count(*) FROM item_results i JOIN run_results r ON r.station_uid = i.station_uid AND "
      "r.run_no = i.run_no "
      "WHERE i.station = 'L1-ST2' AND r.serial = 'L1-ST2-SN3'");
  ASSERT_EQ(tied.size(), 1u);
  EXPECT_EQ(tied[0][0], "5");
}

TEST_F(Line, RowsWaitingWhenAStationIsKilledGoAtItsNextStart) {
  // Forwarded while the server is up.
  zvtest::Finished first = zvtest::Child(Writer("ST9", 5, 4, {"--flush-ms", "30000"})).Wait(60000);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  ASSERT_TRUE(pg_.Stop("fast"));

  // Stored while it is away, then the station is killed.
  {
    zvtest::Child killed(Writer("ST9", 4, 4, {"--hold"}));
    ASSERT_TRUE(killed.WaitForOutput("holding", 30000));
    EXPECT_TRUE(killed.WaitForOutput("holding 20 (line database unreachable", 1000));
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Wait(5000).status, 128 + SIGKILL);
  }
  // Started again with the server still away: it knows what waits.
  {
    zvtest::Child again(Writer("ST9", 0, 0, {"--hold"}));
    EXPECT_TRUE(again.WaitForOutput("holding 20 (", 30000)) << again.Wait(100).out;
    again.Signal(SIGKILL);
    again.Wait(5000);
  }
  ASSERT_TRUE(pg_.Start()) << pg_.error();
  zvtest::Finished last = zvtest::Child(Writer("ST9", 0, 0, {"--flush-ms", "60000"})).Wait(90000);
  EXPECT_EQ(last.status, 0) << last.out << last.err;
  EXPECT_NE(last.out.find("waiting 0 (connected)"), std::string::npos) << last.out;
  EXPECT_EQ(ExpectForwardedExactlyOnce(pg_, dir_ / "ST9.db"), 45u);
}

// A station killed in the middle of a run: its next start closes the run as
// interrupted, and that row goes to the line as it is stored, like any other.
TEST_F(Line, AnInterruptedRunIsForwardedAsItIsStored) {
  {
    zvtest::Child killed(Writer("ST8", 1, 2, {"--open-items", "2", "--hold"}));
    ASSERT_TRUE(killed.WaitForOutput("holding", 30000));
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Wait(5000).status, 128 + SIGKILL);
  }
  zvtest::Finished again = zvtest::Child(Writer("ST8", 1, 1, {"--flush-ms", "30000"})).Wait(60000);
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(ExpectForwardedExactlyOnce(pg_, dir_ / "ST8.db"), 8u);
  std::string why;
  EXPECT_EQ(pg_.Query("SELECT serial IS NULL, failed, summary, run_no FROM run_results WHERE station = 'ST8' "
                      "AND run_no = 2",
                      &why),
            (Rows{{"t", "1",
                   "HardVersion=|ERRCODE=INTERRUPTED|ERRMSG=the station ended during the run, before its run end; "
                   "closed at the next start",
                   "2"}}))
      << why;
}

// The stations' runs are paced by what they say, not by the clock: two
// handsets with the server up, two while it is away, two after it is back.
// A busy machine then changes how long it takes, never what happens.
TEST_F(Line, StationProgramsForwardTheirRunsWhileTheServerRestarts) {
  const int kStations = 3;
  std::vector<std::unique_ptr<zvtest::Child>> stations;
  for (int i = 1; i <= kStations; ++i) {
    const std::string name = "ST-" + std::to_string(i);
    zvtest::ChildOptions input;
    input.input = true;
    stations.push_back(std::make_unique<zvtest::Child>(
        std::vector<std::string>{ZV_STATION_EXE, "run", std::string(ZV_LINE_PLAN), "-n", "6", "-w",
                                 (dir_ / name).string(), "--line-db", pg_.conninfo(), "--station",
                                 name, "--progress", "never", "--prompt"},
        input));
  }
  auto test = [&](int first, int last) {
    for (int n = first; n <= last; ++n)
      for (auto& s : stations) {
        ASSERT_TRUE(s->WaitForOutput("place handset " + std::to_string(n), 60000)) << s->out();
        s->Send("\n");
      }
    for (auto& s : stations)
      ASSERT_TRUE(s->WaitForOutput("run " + std::to_string(last) + ", handset", 60000)) << s->out();
  };
  ASSERT_NO_FATAL_FAILURE(test(1, 2));
  ASSERT_TRUE(pg_.Stop("fast"));
  ASSERT_NO_FATAL_FAILURE(test(3, 4));
  for (auto& s : stations) {
    const std::string away = s->out().substr(s->out().find("place handset 3"));
    EXPECT_NE(away.find("rows wait to be forwarded (line database unreachable"), std::string::npos)
        << away;
  }
  ASSERT_TRUE(pg_.Start()) << pg_.error();
  ASSERT_NO_FATAL_FAILURE(test(5, 6));
  for (int i = 0; i < kStations; ++i) {
    zvtest::Finished f = stations[static_cast<size_t>(i)]->Wait(120000);
    // Handsets 2 and 4 fail their keypad and pass their retests.
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    // The closing account: the flush did not sleep out the retry pause.
    const size_t last = f.out.rfind("line database ");
    ASSERT_NE(last, std::string::npos) << f.out;
    const std::string closing = f.out.substr(last, f.out.find('\n', last) - last);
    EXPECT_NE(closing.find(": 0 rows wait to be forwarded (connected)"), std::string::npos)
        << closing;
  }
  for (int i = 1; i <= kStations; ++i) {
    const fs::path file = dir_ / ("ST-" + std::to_string(i)) / "results.db";
    EXPECT_GT(ExpectForwardedExactlyOnce(pg_, file), 25u) << file;
  }
  Rows runs =
      pg_.Query("SELECT station, count(*) FROM run_results GROUP BY station ORDER BY station");
  ASSERT_EQ(runs.size(), 3u);
  for (int i = 0; i < kStations; ++i)
    EXPECT_EQ(runs[static_cast<size_t>(i)],
              (std::vector<std::string>{"ST-" + std::to_string(i + 1), "6"}));
}

// A closing station's flush does not sleep out the forwarder's retry pause:
// once the server is back, the rows go at once.
TEST_F(Line, AFlushEndsTheRetryPauseOnceTheServerIsBack) {
  ASSERT_TRUE(pg_.Stop("fast"));
  const fs::path file = dir_ / "results.db";
  ASSERT_EQ(PlenkorSetResultsPath(file.c_str()), 0);
  ASSERT_EQ(PlenkorSetLineDatabase(pg_.conninfo().c_str()), 0);
  EXPECT_EQ(PlenkorLineContact(5000, nullptr, 0), PLENKOR_LINE_AWAY);
  CDBClass db;
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(db.DB_PutDatatoPhone("KBD", true, 1, "item=x|msg=PASS", "", "", nullptr, 0, 1), 0);
  // Attempts at 0, 0.25, 0.75, 1.75 and 3.75 s: the next comes 4 s later.
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  EXPECT_EQ(PlenkorLineStatus(nullptr, 0), 5);
  ASSERT_TRUE(pg_.Start()) << pg_.error();
  // Within the 4 s pause: only a pause cut short lets the rows go in time.
  EXPECT_EQ(PlenkorLineFlush(2000), 0);
  char state[256] = {0};
  EXPECT_EQ(PlenkorLineContact(0, state, sizeof state), PLENKOR_LINE_CONNECTED) << state;
  EXPECT_EQ(ExpectForwardedExactlyOnce(pg_, file), 5u);
}

// Tables an older forwarder made lack the item rows' name and message: the
// first station of this release to connect adds them, splits the rows
// already there once (other stations' rows too), and forwards its own with
// them.
TEST_F(Line, AnOlderLinesTablesGetTheItemColumnsAndTheirRowsSplit) {
  const fs::path file = dir_ / "results.db";
  ASSERT_EQ(PlenkorSetResultsPath(file.c_str()), 0);
  ASSERT_EQ(PlenkorSetLineDatabase(pg_.conninfo().c_str()), 0);
  CDBClass db;
  ASSERT_EQ(db.DB_PutDatatoPhone("KBD", false, 1, "item=Keypad |msg=ROW1 COL0 ", "", "", nullptr, 0, 1), 0);
  ASSERT_EQ(PlenkorLineFlush(10000), 0);
  std::string why;
  pg_.Query("ALTER TABLE item_results DROP COLUMN item_name, DROP COLUMN message; "
            "INSERT INTO item_results (station_uid, local_id, window_no, recorded_at, local_time, "
            "command, passed, elapsed_ms, info, flag) VALUES "
            "('older', 1, 1, now(), now(), 'KBD', 0, 1, 'item=键盘|msg=COL15\t', 0), "
            "('older', 2, 1, now(), now(), 'LCM', 1, 1, NULL, 0); SELECT 1",
            &why);
  ASSERT_TRUE(why.empty()) << why;

  // Connects again, as a station of this release starting.
  ASSERT_EQ(PlenkorSetLineDatabase(pg_.conninfo().c_str()), 0);
  ASSERT_EQ(db.DB_PutDatatoPhone("LCM", true, 1, "item=LCD|msg=N/A", "", "", nullptr, 0, 1), 0);
  ASSERT_EQ(PlenkorLineFlush(10000), 0);
  EXPECT_EQ(pg_.Query("SELECT station_uid = 'older', COALESCE(item_name, 'NULL'), COALESCE(message, "
                      "'NULL') FROM item_results ORDER BY line_id"),
            (Rows{{"f", "Keypad", "ROW1 COL0 "},
                  {"t", "键盘", "COL15\t"},
                  {"t", "NULL", "NULL"},
                  {"f", "LCD", "N/A"}}));
  EXPECT_EQ(ExpectForwardedExactlyOnce(pg_, file), 2u);

  // Split once: a later connection leaves the rows as they are.
  pg_.Query("UPDATE item_results SET message = 'kept' WHERE station_uid = 'older'; SELECT 1", &why);
  ASSERT_TRUE(why.empty()) << why;
  ASSERT_EQ(PlenkorSetLineDatabase(pg_.conninfo().c_str()), 0);
  ASSERT_EQ(db.DB_PutDatatoPhone("SPK", true, 1, "item=Speaker|msg=N/A", "", "", nullptr, 0, 1), 0);
  ASSERT_EQ(PlenkorLineFlush(10000), 0);
  EXPECT_EQ(pg_.Query("SELECT message FROM item_results WHERE station_uid = 'older' ORDER BY line_id"),
            (Rows{{"kept"}, {"kept"}}));
  EXPECT_EQ(ExpectForwardedExactlyOnce(pg_, file), 3u);
}

// A role that may add rows but does not own the older tables cannot give
// them the columns: it is refused, and says what is missing.
TEST_F(Line, AnOlderLinesTablesOwnedByAnotherRoleAreNamedAsTheReason) {
  ASSERT_EQ(PlenkorSetResultsPath((dir_ / "owner.db").c_str()), 0);
  ASSERT_EQ(PlenkorSetLineDatabase(pg_.conninfo().c_str()), 0);
  ASSERT_EQ(PlenkorLineContact(10000, nullptr, 0), PLENKOR_LINE_CONNECTED);
  ASSERT_TRUE(pg_.AddPasswordRole("zvrows", "rows-pass")) << pg_.error();
  std::string why;
  pg_.Query("ALTER TABLE item_results DROP COLUMN item_name, DROP COLUMN message; "
            "GRANT SELECT, INSERT, UPDATE ON stations, item_results, run_results TO zvrows; "
            "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO zvrows; SELECT 1",
            &why);
  ASSERT_TRUE(why.empty()) << why;
  setenv("PGPASSFILE", (dir_ / "no-pgpass").c_str(), 1);
  const std::string rows = "host=" + pg_.dir() + " port=5432 dbname=postgres user=zvrows password=rows-pass";
  ASSERT_EQ(PlenkorSetResultsPath((dir_ / "results.db").c_str()), 0);
  ASSERT_EQ(PlenkorSetLineDatabase(rows.c_str()), 0);
  char state[512] = {0};
  EXPECT_EQ(PlenkorLineContact(10000, state, sizeof state), PLENKOR_LINE_REFUSED) << state;
  EXPECT_NE(std::string(state).find("item_results table lacks the item_name and message columns"),
            std::string::npos)
      << state;
  EXPECT_NE(std::string(state).find("owner"), std::string::npos) << state;
  unsetenv("PGPASSFILE");
}

// A server that turns the station down would never take a row: the station
// refuses to start (exit 3) and says why, with the password masked. One
// that is merely away lets it test (LineAway below). At start the station
// says where its rows go and under which name.
TEST_F(Line, StationRefusesALineDatabaseThatTurnsItDown) {
  ASSERT_TRUE(pg_.AddPasswordRole("zvline", "right-pass")) << pg_.error();
  // No password from a file: only what the connection string gives.
  setenv("PGPASSFILE", (dir_ / "no-pgpass").c_str(), 1);
  const std::string base = "host=" + pg_.dir() + " port=5432 dbname=";
  struct Case {
    const char* what;
    std::string conninfo;
    const char* grant;  // run as the server's owner first
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"wrong password", base + "postgres user=zvline password=wrong-pass", nullptr, 3,
       "password authentication failed"},
      {"no password", base + "postgres user=zvline", nullptr, 3, "password"},
      {"no such database", base + "nosuchdb user=postgres", nullptr, 3, "does not exist"},
      {"no such role", base + "postgres user=nosuchrole", nullptr, 3, "does not exist"},
      {"no right to make the tables", base + "postgres user=zvline password=right-pass", nullptr,
       3, "permission denied"},
      {"right password", base + "postgres user=zvline password=right-pass",
       "GRANT CREATE ON SCHEMA public TO zvline", 0,
       "rows go there as station REF (connected)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.grant) {
      std::string why;
      pg_.Query(std::string(c.grant) + "; SELECT 1", &why);
      ASSERT_TRUE(why.empty()) << why;
    }
    const fs::path work = dir_ / (std::string("ref-") + std::to_string(&c - cases));
    zvtest::Finished f = zvtest::Run({ZV_STATION_EXE, "run", std::string(ZV_LINE_PLAN), "-n", "1",
                                      "-w", work.string(), "--line-db", c.conninfo, "--station",
                                      "REF", "--progress", "never"},
                                     60000);
    EXPECT_EQ(f.status, c.status) << f.out << f.err;
    EXPECT_NE((f.out + f.err).find(c.says), std::string::npos) << f.out << f.err;
    if (c.status != 0) {
      EXPECT_NE(f.err.find("the line database host=" + pg_.dir()), std::string::npos) << f.err;
      EXPECT_NE(f.err.find("refused station REF"), std::string::npos) << f.err;
      EXPECT_EQ(f.out.find("run 1"), std::string::npos) << "tested anyway";
    }
    EXPECT_EQ((f.out + f.err).find("right-pass"), std::string::npos) << f.out << f.err;
    EXPECT_EQ((f.out + f.err).find("wrong-pass"), std::string::npos) << f.out << f.err;
  }
  unsetenv("PGPASSFILE");
  EXPECT_EQ(pg_.Query("SELECT station FROM stations"), Rows{{"REF"}});
}

}  // namespace

namespace {

// A line database that never answers costs the station nothing: the handset
// passes, its rows are stored and counted as waiting, and the station does
// not hold up its close for them.
TEST(LineAway, StationTestsOnAndSaysWhatWaits) {
  const std::string made = zvtest::MakeTempDir("zvline-away");
  ASSERT_FALSE(made.empty());
  const fs::path dir = made;
  zvtest::Child station({ZV_STATION_EXE, "run", std::string(ZV_LINE_PLAN), "-n", "1", "-w",
                         (dir / "st").string(), "--line-db",
                         "host=" + (dir / "no-server").string() + " dbname=line password=secret",
                         "--station", "AWAY", "--progress", "never"});
  zvtest::Finished f = station.Wait(60000);
  EXPECT_EQ(f.status, 0) << f.out << f.err;
  EXPECT_NE(f.out.find("rows wait to be forwarded (line database unreachable"), std::string::npos)
      << f.out;
  EXPECT_NE(f.out.find("they stay in " + (dir / "st" / "results.db").string() +
                       " and go at the next start"),
            std::string::npos)
      << f.out;
  EXPECT_EQ(f.out.find("secret"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("line database host=" + (dir / "no-server").string() +
                       " dbname=line password=***: rows go there as station AWAY (line database "
                       "unreachable"),
            std::string::npos)
      << f.out;
  // One run: four item rows and the run row, every one of them waiting.
  Rows stored = SqliteRows(
      dir / "st" / "results.db",
      "SELECT (SELECT count(*) FROM item_results) + (SELECT count(*) FROM run_results)", false);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][0], "5");
  EXPECT_NE(f.out.find(": 5 rows wait to be forwarded (line database unreachable"),
            std::string::npos)
      << f.out;
  std::error_code ec;
  if (!::testing::Test::HasFailure()) fs::remove_all(dir, ec);
}

}  // namespace

// LeakSanitizer cannot scan a forked child's missing threads, so what only
// their stacks referenced (SQLite's working memory) would show as leaks:
// the child turns the check off; the parent and every other test keep it.
static volatile int g_forkedChild = 0;
extern "C" int __lsan_is_turned_off() { return g_forkedChild; }

namespace {

// A host that forks while the forwarder runs: the child (which has the
// parent's memory but not its thread) ends normally at once, without
// waiting for a thread it does not have. (A child that goes on using the
// library without exec() is outside what fork() allows in a threaded
// process: SQLite's own locks may be held by the parent's thread.)
TEST(LineAway, ForkedChildEndsWithoutTheParentsThread) {
  const std::string made = zvtest::MakeTempDir("zvline-fork");
  ASSERT_FALSE(made.empty());
  const fs::path dir = made;
  const fs::path file = dir / "results.db";
  ASSERT_EQ(PlenkorSetResultsPath(file.c_str()), 0);
  ASSERT_EQ(PlenkorSetLineDatabase(("host=" + (dir / "no-server").string()).c_str()), 0);
  CDBClass db;
  ASSERT_EQ(db.DB_PutDatatoPhone("KBD", true, 1, "item=x|msg=PASS", "", "", nullptr, 0, 1), 0);
  for (int i = 0; i < 20; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      g_forkedChild = 1;
      std::exit(0);  // static destructors run, the forwarder's among them
    }
    int status = -1;
    const auto t0 = std::chrono::steady_clock::now();
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(20)) {
        kill(pid, SIGKILL);
        ADD_FAILURE() << "the forked child hangs";
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // The parent's forwarder goes on: it counts the row that waits.
  ASSERT_EQ(db.DB_PutDatatoPhone("LCM", true, 1, "item=y|msg=PASS", "", "", nullptr, 0, 1), 0);
  EXPECT_EQ(PlenkorLineStatus(nullptr, 0), 2);
  std::error_code ec;
  if (!::testing::Test::HasFailure()) fs::remove_all(dir, ec);
}

}  // namespace
