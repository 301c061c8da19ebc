// What the results file holds for the line: the station's name, the handset
// run of every row, the station's wall-clock time, the file's identity, the
// item rows' display name and message, and a file from before these columns
// brought up to date without losing a row.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "plenkor.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows Query(const fs::path& file, const std::string& sql) {
  Rows rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file;
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK)
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  while (q && sqlite3_step(q) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(q); ++c) {
      const unsigned char* t = sqlite3_column_text(q, c);
      row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  return rows;
}

bool Exec(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  const bool ok = sqlite3_open(file.string().c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  sqlite3_close(db);
  return ok;
}

class ResultsRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    dir_ = fs::temp_directory_path() /
           ("plenkor-runs-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(++serial));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = dir_ / "results.db";
    ASSERT_EQ(PlenkorSetResultsPath(db_.string().c_str()), 0);
    ASSERT_EQ(PlenkorSetStationName("L1-ST7"), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  int Item(int window, const char* command = "KBD") {
    return host_.DB_PutDatatoPhone(command, true, 10, "item=x|msg=PASS", "", "", nullptr, 0,
                                   window);
  }
  int RunEnd(int window, const char* serial) {
    return host_.DB_ExtDatatoPhone(6, serial, 0, 9, "", 0, window);
  }

  fs::path dir_, db_;
  CDBClass host_;
};

TEST_F(ResultsRuns, EveryRowNamesItsHandsetRunPerWindow) {
  // Two windows of one station interleave; a run row closes its window's run.
  struct Step {
    bool runEnd;
    int window;
    const char* what;  // command, or the serial of a run row
  };
  const Step steps[] = {
      {false, 1, "INIT"}, {false, 1, "KBD"}, {false, 2, "INIT"}, {false, 1, "LCM"},
      {true, 1, "SN-A"},  {false, 2, "KBD"}, {false, 1, "INIT"}, {true, 2, "SN-B"},
      {true, 1, "SN-C"},  {true, 1, "SN-D"},  // a run row with no item: a run of its own
  };
  for (const Step& s : steps)
    ASSERT_EQ(s.runEnd ? RunEnd(s.window, s.what) : Item(s.window, s.what), 0);
  EXPECT_EQ(Query(db_, "SELECT window_no, command, run_no FROM item_results ORDER BY id"),
            (Rows{{"1", "INIT", "1"},
                  {"1", "KBD", "1"},
                  {"2", "INIT", "2"},
                  {"1", "LCM", "1"},
                  {"2", "KBD", "2"},
                  {"1", "INIT", "3"}}));
  EXPECT_EQ(Query(db_, "SELECT window_no, serial, run_no FROM run_results ORDER BY id"),
            (Rows{{"1", "SN-A", "1"}, {"2", "SN-B", "2"}, {"1", "SN-C", "3"}, {"1", "SN-D", "4"}}));
  // An item failure is tied to its handset by one join.
  EXPECT_EQ(Query(db_,
                  "SELECT r.serial, count(*) FROM item_results i JOIN run_results r USING (run_no) "
                  "GROUP BY r.serial ORDER BY r.serial"),
            (Rows{{"SN-A", "3"}, {"SN-B", "2"}, {"SN-C", "1"}}));
}

const char kInterrupted[] =
    "HardVersion=|ERRCODE=INTERRUPTED|ERRMSG=the station ended during the run, before its run end; "
    "closed at the next start";

// A run whose process ended before its run end (killed, crashed) keeps its
// item rows; the next process of that station to open the file closes it,
// before its own first row, with a run row of its own: failed, no serial
// number, the run's number. The runs of other stations, and those this
// process still writes, stay.
TEST_F(ResultsRuns, ARunLeftOpenIsClosedAsInterruptedAtTheNextOpen) {
  ASSERT_EQ(Item(1, "INIT"), 0);  // run 1, window 1: left open
  ASSERT_EQ(Item(1, "KBD"), 0);
  ASSERT_EQ(Item(2, "INIT"), 0);  // run 2, window 2: closed
  ASSERT_EQ(RunEnd(2, "SN-B"), 0);
  ASSERT_EQ(Item(2, "INIT"), 0);  // run 3, window 2: left open
  ASSERT_EQ(PlenkorSetStationName("L1-ST9"), 0);
  ASSERT_EQ(Item(5, "INIT"), 0);  // run 4: another station's
  ASSERT_EQ(PlenkorSetStationName("L1-ST7"), 0);
  const std::string runs = "SELECT window_no, serial, failed, summary, run_no, station, station_tag FROM run_results ORDER BY id";
  EXPECT_EQ(Query(db_, runs), (Rows{{"2", "SN-B", "0", "", "2", "L1-ST7", "6"}}))
      << "this process still writes windows 1 and 2";

  // The writing process is gone (here, this one let go of the file): the
  // first row of the next one closes its runs first.
  ASSERT_EQ(PlenkorSetResultsPath((dir_ / "other.db").string().c_str()), 0);
  ASSERT_EQ(PlenkorSetResultsPath(db_.string().c_str()), 0);
  ASSERT_EQ(Item(1, "INIT"), 0);
  EXPECT_EQ(Query(db_, runs), (Rows{{"2", "SN-B", "0", "", "2", "L1-ST7", "6"},
                                    {"1", "NULL", "1", kInterrupted, "1", "L1-ST7", "6"},
                                    {"2", "NULL", "1", kInterrupted, "3", "L1-ST7", "6"}}));
  EXPECT_EQ(Query(db_, "SELECT run_no FROM item_results ORDER BY id DESC LIMIT 1"), (Rows{{"5"}}))
      << "the handset starts a run of its own";
  // Once closed, a run stays closed; the one that handset began is let go
  // the same way and closed too.
  ASSERT_EQ(PlenkorSetResultsPath((dir_ / "other.db").string().c_str()), 0);
  ASSERT_EQ(PlenkorSetResultsPath(db_.string().c_str()), 0);
  ASSERT_EQ(RunEnd(3, "SN-E"), 0);
  EXPECT_EQ(Query(db_, "SELECT run_no FROM run_results WHERE summary LIKE '%INTERRUPTED%' ORDER BY id"),
            (Rows{{"1"}, {"3"}, {"5"}}));
}

#if !defined(_WIN32)
// Two processes of one station on one file: a run another live process is
// writing is never taken for abandoned; once that process is killed, it is.
TEST_F(ResultsRuns, ARunALiveProcessWritesIsNotClosed) {
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c = 0;
    const bool ok = PlenkorSetResultsPath(db_.string().c_str()) == 0 && Item(1, "INIT") == 0;
    if (write(ready[1], ok ? "y" : "n", 1) != 1) _exit(2);
    if (read(go[0], &c, 1) < 0) _exit(2);  // killed while it waits
    _exit(0);
  }
  char said = 0;
  ASSERT_EQ(read(ready[0], &said, 1), 1);
  ASSERT_EQ(said, 'y');
  ASSERT_EQ(PlenkorSetResultsPath((dir_ / "other.db").string().c_str()), 0);
  ASSERT_EQ(PlenkorSetResultsPath(db_.string().c_str()), 0);
  ASSERT_EQ(RunEnd(2, "SN-2"), 0);  // this process writes window 2
  EXPECT_EQ(Query(db_, "SELECT window_no, serial FROM run_results"), (Rows{{"2", "SN-2"}})) << "its writer lives";

  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(PlenkorSetResultsPath((dir_ / "other.db").string().c_str()), 0);
  ASSERT_EQ(PlenkorSetResultsPath(db_.string().c_str()), 0);
  ASSERT_EQ(RunEnd(2, "SN-3"), 0);
  EXPECT_EQ(Query(db_, "SELECT window_no, serial, failed, summary, run_no FROM run_results ORDER BY id"),
            (Rows{{"2", "SN-2", "0", "", "2"}, {"1", "NULL", "1", kInterrupted, "1"}, {"2", "SN-3", "0", "", "3"}}));
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}
#endif

TEST_F(ResultsRuns, StationNameAndWallClockInEveryRow) {
  ASSERT_EQ(Item(3), 0);
  ASSERT_EQ(PlenkorSetStationName("L1-ST8"), 0);
  ASSERT_EQ(RunEnd(3, "SN"), 0);
  EXPECT_EQ(
      Query(db_, "SELECT station FROM item_results UNION ALL SELECT station FROM run_results"),
      (Rows{{"L1-ST7"}, {"L1-ST8"}}));
  for (const char* bad : {static_cast<const char*>(nullptr), ""})
    EXPECT_EQ(PlenkorSetStationName(bad), -1);

  // local_time is recorded_at without its offset, so date() gives the
  // station's own day and "today" is a plain query.
  for (const char* table : {"item_results", "run_results"}) {
    Rows r = Query(db_, std::string("SELECT recorded_at, local_time FROM ") + table);
    ASSERT_EQ(r.size(), 1u);
    std::string expected = r[0][0].substr(0, 23);
    expected[10] = ' ';
    EXPECT_EQ(r[0][1], expected);
    EXPECT_EQ(Query(db_, std::string("SELECT count(*) FROM ") + table +
                             " WHERE date(local_time) = date('now', 'localtime')"),
              (Rows{{"1"}}));
  }
}

TEST_F(ResultsRuns, EachFileHasAnIdentityOfItsOwn) {
  ASSERT_EQ(Item(1), 0);
  ASSERT_EQ(Item(1), 0);
  Rows first = Query(db_, "SELECT uid FROM station_identity");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0][0].size(), 32u);
  EXPECT_EQ(first[0][0].find_first_not_of("0123456789abcdef"), std::string::npos);
  const fs::path other = dir_ / "other.db";
  ASSERT_EQ(PlenkorSetResultsPath(other.string().c_str()), 0);
  ASSERT_EQ(Item(1), 0);
  Rows second = Query(other, "SELECT uid FROM station_identity");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0][0], first[0][0]);
}

TEST_F(ResultsRuns, FileFromBeforeTheLineColumnsKeepsItsRowsAndTakesNewOnes) {
  // The fixture's file is already open with today's tables: the old file is
  // another one, named as the results file once it exists.
  const fs::path old = dir_ / "old.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(old.string().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(
            db,
            "CREATE TABLE item_results (id INTEGER PRIMARY KEY, recorded_at TEXT NOT NULL, command "
            "TEXT,"
            " passed INTEGER NOT NULL, elapsed_ms INTEGER NOT NULL, info TEXT, text1 TEXT, text2 "
            "TEXT,"
            " text3 TEXT, flag INTEGER NOT NULL, window_no INTEGER NOT NULL);"
            "CREATE TABLE run_results (id INTEGER PRIMARY KEY, recorded_at TEXT NOT NULL,"
            " station_tag INTEGER NOT NULL, serial TEXT, failed INTEGER NOT NULL,"
            " duration_sec INTEGER NOT NULL, summary TEXT, flag INTEGER NOT NULL,"
            " window_no INTEGER NOT NULL);"
            "INSERT INTO item_results VALUES (1, '2024-05-01T14:03:07.125+08:00', 'OLD', 1, 5, 'i',"
            " '', '', NULL, 0, 1);",
            nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
  }
  ASSERT_EQ(PlenkorSetResultsPath(old.string().c_str()), 0);
  ASSERT_EQ(Item(1, "NEW"), 0);
  ASSERT_EQ(RunEnd(1, "SN"), 0);
  EXPECT_EQ(Query(old,
                  "SELECT id, command, station, run_no, local_time IS NOT NULL FROM item_results "
                  "ORDER BY id"),
            (Rows{{"1", "OLD", "NULL", "NULL", "0"}, {"2", "NEW", "L1-ST7", "1", "1"}}));
  EXPECT_EQ(Query(old, "SELECT serial, run_no FROM run_results"), (Rows{{"SN", "1"}}));
  EXPECT_EQ(Query(old, "SELECT count(*) FROM station_identity"), (Rows{{"1"}}));
}

constexpr char kItemParts[] = "SELECT info, item_name, message FROM item_results ORDER BY id";

TEST_F(ResultsRuns, ItemRowsKeepInfoAndStoreItsParts) {
  ASSERT_EQ(host_.DB_PutDatatoPhone("KBD", false, 5, "item=Keypad  |msg=ROW1 COL0 ", "", "", nullptr, 0, 1), 0);
  ASSERT_EQ(host_.DB_PutDatatoPhone("LCM", true, 5, "free text", "", "", nullptr, 0, 1), 0);
  ASSERT_EQ(host_.DB_PutDatatoPhone("SPK", true, 5, nullptr, "", "", nullptr, 0, 1), 0);
  EXPECT_EQ(Query(db_, kItemParts), (Rows{{"item=Keypad  |msg=ROW1 COL0 ", "Keypad", "ROW1 COL0 "},
                                          {"free text", "", ""},
                                          {"NULL", "NULL", "NULL"}}));
}

// A file of the release before: its rows get their parts once, when the
// station first opens it; what a row holds after that is left alone.
TEST_F(ResultsRuns, FileFromBeforeTheItemColumnsHasItsRowsSplitOnce) {
  const fs::path before = dir_ / "before.db";
  ASSERT_TRUE(Exec(before,
                   "CREATE TABLE item_results (id INTEGER PRIMARY KEY, recorded_at TEXT NOT NULL, command "
                   "TEXT, passed INTEGER NOT NULL CHECK (passed IN (0, 1)), elapsed_ms INTEGER NOT NULL, "
                   "info TEXT, text1 TEXT, text2 TEXT, text3 TEXT, flag INTEGER NOT NULL, window_no "
                   "INTEGER NOT NULL, station TEXT, run_no INTEGER, local_time TEXT);"
                   "INSERT INTO item_results VALUES (1, '2024-05-01T08:00:01.000+08:00', 'KBD', 0, 100,"
                   " 'item=Keypad|msg=ROW1 COL0 ', '', '', NULL, 0, 1, 'ST1', 1, '2024-05-01 08:00:01.000');"
                   "INSERT INTO item_results VALUES (2, '2024-05-01T08:00:02.000+08:00', 'LCM', 1, 100,"
                   " NULL, '', '', NULL, 0, 1, 'ST1', 1, '2024-05-01 08:00:02.000');"));
  ASSERT_EQ(PlenkorSetResultsPath(before.string().c_str()), 0);
  ASSERT_EQ(host_.DB_PutDatatoPhone("SPK", true, 5, "item=Speaker|msg=N/A", "", "", nullptr, 0, 1), 0);
  EXPECT_EQ(Query(before, kItemParts), (Rows{{"item=Keypad|msg=ROW1 COL0 ", "Keypad", "ROW1 COL0 "},
                                             {"NULL", "NULL", "NULL"},
                                             {"item=Speaker|msg=N/A", "Speaker", "N/A"}}));

  // Opened again (another file in between): nothing is split a second time.
  ASSERT_EQ(PlenkorSetResultsPath(db_.string().c_str()), 0);
  ASSERT_TRUE(Exec(before, "UPDATE item_results SET item_name = 'kept' WHERE id = 1"));
  ASSERT_EQ(PlenkorSetResultsPath(before.string().c_str()), 0);
  ASSERT_EQ(host_.DB_PutDatatoPhone("KBD", true, 5, "item=Keypad|msg=N/A", "", "", nullptr, 0, 1), 0);
  const Rows rows = Query(before, kItemParts);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][1], "kept");
  EXPECT_EQ(rows[3], (std::vector<std::string>{"item=Keypad|msg=N/A", "Keypad", "N/A"}));
}

TEST(LineDatabase, RefusesWhatIsNoConnectionString) {
  for (const char* bad : {static_cast<const char*>(nullptr), "", "host", "postgresql://[::1"})
    EXPECT_EQ(PlenkorSetLineDatabase(bad), -1) << (bad ? bad : "(null)");
  char state[64] = "unchanged";
  EXPECT_EQ(PlenkorLineStatus(state, sizeof state), -1);
  EXPECT_NE(std::string(state), "unchanged");
  EXPECT_EQ(PlenkorLineFlush(0), -1);
}

}  // namespace
