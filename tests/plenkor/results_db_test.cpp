// CDBClass uploads into a real SQLite file, read back through the sqlite3 API.
#include "plenkor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#if defined(_WIN32)
#  include <process.h>
#else
#  include <csignal>
#  include <sys/mount.h>
#  include <sys/statvfs.h>
#  include <sys/wait.h>
#  include <thread>
#  include <unistd.h>
#endif

namespace fs = std::filesystem;



namespace {

using Value = std::variant<std::nullptr_t, long long, std::string>;
using Row = std::vector<Value>;

std::vector<Row> query(const fs::path& file, const char* sql) {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) {
      Row row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL: row.emplace_back(nullptr); break;
        case SQLITE_INTEGER: row.emplace_back(static_cast<long long>(sqlite3_column_int64(st, i))); break;
        case SQLITE_TEXT:
          row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                       static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
          break;
        default: row.emplace_back("<unexpected column type>"); break;
        }
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

long long count(const fs::path& file, const char* table) {
  const std::string sql = std::string("SELECT count(*) FROM ") + table;
  const auto rows = query(file, sql.c_str());
  return rows.empty() ? -1 : std::get<long long>(rows[0][0]);
}

// Runs one statement on its own connection; for the reader/writer tests.
struct RawConnection {
  sqlite3* db = nullptr;
  explicit RawConnection(const fs::path& file) {
    sqlite3_open(file.string().c_str(), &db);
  }
  ~RawConnection() { sqlite3_close(db); }
  int exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  long long scalar(const char* sql) {
    sqlite3_stmt* st = nullptr;
    long long v = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
  }
};

int processId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

class ResultsDb : public ::testing::Test {
protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    dir_ = fs::temp_directory_path() /
           ("plenkor-test-" + std::to_string(processId()) + "-" + std::to_string(++serial));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = dir_ / "results.db";
    ASSERT_EQ(PlenkorSetResultsPath(db_.string().c_str()), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
  fs::path db_;
  CDBClass host_;
};

constexpr char kItemColumns[] =
    "SELECT command, passed, elapsed_ms, info, text1, text2, text3, flag, window_no "
    "FROM item_results ORDER BY id";
constexpr char kRunColumns[] =
    "SELECT station_tag, serial, failed, duration_sec, summary, flag, window_no "
    "FROM run_results ORDER BY id";
constexpr char kInjection[] = "x'); DROP TABLE item_results; DROP TABLE run_results; --";

Value text(const char* s) { return s ? Value(std::string(s)) : Value(nullptr); }

TEST_F(ResultsDb, ItemUploadStoresEveryArgument) {
  struct Call {
    const char* command;
    bool passed;
    unsigned int elapsedMs;
    const char* info;
    const char* text1;
    const char* text2;
    const char* text3;
    int flag;
    int window;
  };
  const Call calls[] = {
      {"KBD", true, 1234, "item=Keypad|msg=PASS", "", "", nullptr, 0, 1},
      {"SPK", false, 0, "item=\xC0\xAE\xB0\xC8|msg=\xCA\xA7\xB0\xDC", "a", "b", "c", -7, 4},
      {nullptr, false, 4294967295u, nullptr, nullptr, nullptr, nullptr, 2147483647, -2147483647 - 1},
      {kInjection, true, 1, kInjection, "\"quoted\" ?1 :name @x $y", "", nullptr, 0, 2},
  };
  std::vector<Row> expected;
  for (const Call& c : calls) {
    EXPECT_EQ(host_.DB_PutDatatoPhone(c.command, c.passed, c.elapsedMs, c.info, c.text1, c.text2,
                                      c.text3, c.flag, c.window), 0);
    expected.push_back({text(c.command), c.passed ? 1LL : 0LL, static_cast<long long>(c.elapsedMs),
                        text(c.info), text(c.text1), text(c.text2), text(c.text3),
                        static_cast<long long>(c.flag), static_cast<long long>(c.window)});
  }
  EXPECT_EQ(query(db_, kItemColumns), expected);
}

TEST_F(ResultsDb, RunUploadStoresEveryArgument) {
  struct Call {
    int stationTag;
    const char* serial;
    int failed;
    int durationSec;
    const char* summary;
    int flag;
    int window;
  };
  const Call calls[] = {
      {6, "SN0001", 0, 95, "", 0, 1},
      {6, "SN0002", 1, 120, "HardVersion=|ERRCODE=\xBC\xFC\xC5\xCC|ERRMSG=timeout", 0, 3},
      {-1, nullptr, 0, 0, nullptr, -5, 0},
      {6, kInjection, 1, 2147483647, kInjection, 0, 2},
  };
  std::vector<Row> expected;
  for (const Call& c : calls) {
    EXPECT_EQ(host_.DB_ExtDatatoPhone(c.stationTag, c.serial, c.failed, c.durationSec, c.summary,
                                      c.flag, c.window), 0);
    expected.push_back({static_cast<long long>(c.stationTag), text(c.serial),
                        static_cast<long long>(c.failed), static_cast<long long>(c.durationSec),
                        text(c.summary), static_cast<long long>(c.flag),
                        static_cast<long long>(c.window)});
  }
  EXPECT_EQ(query(db_, kRunColumns), expected);
  // The injection texts above did not run as SQL: both tables are still there.
  EXPECT_EQ(count(db_, "item_results"), 0);
}

// Days since 1970-01-01, to check the stamp's offset without timegm.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + static_cast<long long>(yoe * 365 + yoe / 4 - yoe / 100 + doy) - 719468;
}

TEST_F(ResultsDb, StampsLocalTimeWithMillisecondsAndOffset) {
  // The stamp's clock, not time(): on Linux time() reads the clock as of the
  // last timer tick and can still give the previous second a few ms into the next.
  const auto nowSeconds = [] {
    using namespace std::chrono;
    return static_cast<std::time_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
  };
  const std::time_t before = nowSeconds();
  ASSERT_EQ(host_.DB_PutDatatoPhone("KBD", true, 1, "", "", "", nullptr, 0, 1), 0);
  ASSERT_EQ(host_.DB_ExtDatatoPhone(6, "SN", 0, 1, "", 0, 1), 0);
  const std::time_t after = nowSeconds();

  const std::regex iso(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.\d{3}([+-])(\d{2}):(\d{2}))");
  for (const char* sql : {"SELECT recorded_at FROM item_results", "SELECT recorded_at FROM run_results"}) {
    const auto rows = query(db_, sql);
    ASSERT_EQ(rows.size(), 1u) << sql;
    const std::string stamp = std::get<std::string>(rows[0][0]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(stamp, m, iso)) << stamp;
    auto n = [&](int i) { return std::stoll(m[i].str()); };
    // Local wall-clock fields minus the stated offset must be the moment of the call.
    const long long wall = daysFromCivil(n(1), static_cast<unsigned>(n(2)), static_cast<unsigned>(n(3))) * 86400 +
                           n(4) * 3600 + n(5) * 60 + n(6);
    const long long offset = (m[7].str() == "-" ? -1 : 1) * (n(8) * 3600 + n(9) * 60);
    EXPECT_GE(wall - offset, static_cast<long long>(before)) << stamp;
    EXPECT_LE(wall - offset, static_cast<long long>(after)) << stamp;
    // And the wall-clock fields are local time, as mktime reads them.
    std::tm local{};
    local.tm_year = static_cast<int>(n(1)) - 1900;
    local.tm_mon = static_cast<int>(n(2)) - 1;
    local.tm_mday = static_cast<int>(n(3));
    local.tm_hour = static_cast<int>(n(4));
    local.tm_min = static_cast<int>(n(5));
    local.tm_sec = static_cast<int>(n(6));
    local.tm_isdst = -1;
    const std::time_t asLocal = std::mktime(&local);
    EXPECT_GE(asLocal, before) << stamp;
    EXPECT_LE(asLocal, after) << stamp;
  }
}

TEST_F(ResultsDb, SetResultsPathSwitchesFiles) {
  const fs::path other = dir_ / "other.db";
  ASSERT_EQ(host_.DB_PutDatatoPhone("A1", true, 1, "", "", "", nullptr, 0, 1), 0);
  ASSERT_EQ(PlenkorSetResultsPath(other.string().c_str()), 0);
  ASSERT_EQ(host_.DB_PutDatatoPhone("B1", true, 1, "", "", "", nullptr, 0, 1), 0);
  ASSERT_EQ(host_.DB_ExtDatatoPhone(6, "B", 0, 1, "", 0, 1), 0);
  // Refused paths leave the current file in place.
  EXPECT_EQ(PlenkorSetResultsPath(nullptr), -1);
  EXPECT_EQ(PlenkorSetResultsPath(""), -1);
  ASSERT_EQ(host_.DB_PutDatatoPhone("B2", true, 1, "", "", "", nullptr, 0, 1), 0);
  ASSERT_EQ(PlenkorSetResultsPath(db_.string().c_str()), 0);
  ASSERT_EQ(host_.DB_PutDatatoPhone("A2", true, 1, "", "", "", nullptr, 0, 1), 0);

  const char* commands = "SELECT command FROM item_results ORDER BY id";
  EXPECT_EQ(query(db_, commands), (std::vector<Row>{{std::string("A1")}, {std::string("A2")}}));
  EXPECT_EQ(query(other, commands), (std::vector<Row>{{std::string("B1")}, {std::string("B2")}}));
  // The run A1 began was let go with its file: taken again, the file closes
  // it as interrupted, and A2 begins a run of its own.
  EXPECT_EQ(query(db_, "SELECT run_no, summary FROM run_results"),
            (std::vector<Row>{{1LL, std::string("HardVersion=|ERRCODE=INTERRUPTED|ERRMSG=the station "
                                                             "ended during the run, before its run end; closed at "
                                                             "the next start")}}));
  EXPECT_EQ(query(db_, "SELECT run_no FROM item_results ORDER BY id"),
            (std::vector<Row>{{1LL}, {2LL}}));
  EXPECT_EQ(count(other, "run_results"), 1);
}

TEST_F(ResultsDb, UnusableFileFailsAndLaterUploadsRecover) {
  const fs::path notDb = dir_ / "notes.txt";
  const std::string notes(4096, 'n');
  std::ofstream(notDb, std::ios::binary) << notes;
  const fs::path targets[] = {dir_ / "missing-folder" / "results.db", notDb, dir_};
  for (const fs::path& target : targets) {
    SCOPED_TRACE(target.string());
    ASSERT_EQ(PlenkorSetResultsPath(target.string().c_str()), 0);
    EXPECT_EQ(host_.DB_PutDatatoPhone("KBD", true, 1, "", "", "", nullptr, 0, 1), -1);
    EXPECT_EQ(host_.DB_ExtDatatoPhone(6, "SN", 0, 1, "", 0, 1), -1);
  }
  std::ifstream in(notDb, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), notes);

  ASSERT_EQ(PlenkorSetResultsPath(db_.string().c_str()), 0);
  EXPECT_EQ(host_.DB_PutDatatoPhone("KBD", true, 1, "", "", "", nullptr, 0, 1), 0);
  EXPECT_EQ(count(db_, "item_results"), 1);
}

// The observer hears of every upload: the id of the row it stored, or 0 and
// the reason; the C form of the run upload stores the same row.
struct Heard {
  std::string table;
  long long row;
  std::string error;
};
void Listen(void* context, const char* table, long long row, const char* error) {
  static_cast<std::vector<Heard>*>(context)->push_back({table, row, error ? error : ""});
}

TEST_F(ResultsDb, ObserverHearsEveryUploadWithItsRowOrWhyNot) {
  std::vector<Heard> heard;
  PlenkorSetUploadObserver(Listen, &heard);
  EXPECT_EQ(host_.DB_PutDatatoPhone("KBD", true, 1, "", "", "", nullptr, 0, 1), 0);
  EXPECT_EQ(host_.DB_PutDatatoPhone("SPK", false, 1, "", "", "", nullptr, 0, 1), 0);
  EXPECT_EQ(PlenkorPutRunSummary(6, "SN1", 1, 3, "HardVersion=|ERRCODE=X|ERRMSG=", 0, 2), 0);
  const fs::path missing = dir_ / "missing-folder" / "results.db";
  ASSERT_EQ(PlenkorSetResultsPath(missing.string().c_str()), 0);
  EXPECT_EQ(host_.DB_ExtDatatoPhone(6, "SN2", 0, 1, "", 0, 1), -1);
  PlenkorSetUploadObserver(nullptr, nullptr);
  EXPECT_EQ(host_.DB_PutDatatoPhone("TCH", true, 1, "", "", "", nullptr, 0, 1), -1);

  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[0].table, "item_results");
  EXPECT_EQ(heard[0].row, 1);
  EXPECT_EQ(heard[1].row, 2);
  EXPECT_EQ(heard[0].error, "");
  EXPECT_EQ(heard[2].table, "run_results");
  EXPECT_EQ(heard[2].row, 1);
  EXPECT_EQ(heard[3].table, "run_results");
  EXPECT_EQ(heard[3].row, 0);
  EXPECT_EQ(heard[3].error.rfind(missing.string() + ": ", 0), 0u) << heard[3].error;
  EXPECT_NE(heard[3].error.find("unable to open"), std::string::npos) << heard[3].error;
  EXPECT_EQ(query(db_, kRunColumns),
            (std::vector<Row>{{6LL, std::string("SN1"), 1LL, 3LL, std::string("HardVersion=|ERRCODE=X|ERRMSG="), 0LL, 2LL}}));
}

#if !defined(_WIN32)
// A file the station deletes (or moves away) while the connection is open
// is recreated, not written into an unlinked inode.
TEST_F(ResultsDb, DeletedFileIsRecreated) {
  ASSERT_EQ(host_.DB_PutDatatoPhone("KBD", true, 1, "", "", "", nullptr, 0, 1), 0);
  ASSERT_TRUE(fs::remove(db_));
  ASSERT_EQ(host_.DB_PutDatatoPhone("SPK", true, 1, "", "", "", nullptr, 0, 1), 0);
  EXPECT_EQ(query(db_, "SELECT command FROM item_results"), (std::vector<Row>{{std::string("SPK")}}));
  ASSERT_EQ(host_.DB_PutDatatoPhone("MIC", true, 1, "", "", "", nullptr, 0, 1), 0);
  const fs::path moved = dir_ / "rotated.db";
  fs::rename(db_, moved);
  ASSERT_EQ(host_.DB_PutDatatoPhone("FM", true, 1, "", "", "", nullptr, 0, 1), 0);
  EXPECT_EQ(query(db_, "SELECT command FROM item_results"), (std::vector<Row>{{std::string("FM")}}));
  EXPECT_EQ(query(moved, "SELECT command FROM item_results ORDER BY id"),
            (std::vector<Row>{{std::string("SPK")}, {std::string("MIC")}}));
  // What the moved file held is in the file itself, not in a -wal left
  // under the old name for the next file there to pick up.
  const fs::path copy = dir_ / "copy.db";
  fs::copy_file(moved, copy);
  EXPECT_EQ(count(copy, "item_results"), 2);
}
#endif

// The connection stays open between uploads, and letting go of a file
// (switching to another) folds its log back in: the file stands alone, with
// every row, and can be moved or removed (also on Windows, which refuses to
// remove a file that is open).
TEST_F(ResultsDb, SwitchingFilesReleasesTheOldOne) {
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(host_.DB_PutDatatoPhone(("R" + std::to_string(i)).c_str(), true, 1, "", "", "", nullptr, 0, 1), 0);
  ASSERT_EQ(host_.DB_ExtDatatoPhone(6, "SN", 0, 1, "", 0, 1), 0);
  ASSERT_EQ(PlenkorSetResultsPath((dir_ / "next.db").string().c_str()), 0);
  const fs::path moved = dir_ / "moved.db";
  fs::rename(db_, moved);
  EXPECT_FALSE(fs::exists(db_.string() + "-wal"));
  EXPECT_FALSE(fs::exists(db_.string() + "-shm"));
  EXPECT_EQ(count(moved, "item_results"), 3);
  EXPECT_EQ(count(moved, "run_results"), 1);
  EXPECT_TRUE(fs::remove(moved));
}

#if !defined(_WIN32)
// The log takes its space at open only where the disk keeps room after it:
// on a small disk it grows row by row instead of filling the disk.
TEST_F(ResultsDb, TheLogTakesItsSpaceOnlyWhereTheDiskKeepsRoom) {
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=6m") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  struct Unmount {
    fs::path at;
    ~Unmount() {
      // Off the mount before it goes, into the test's own folder.
      PlenkorSetResultsPath((at.parent_path() / "results-after-small-disk.db").string().c_str());
      umount2(at.c_str(), MNT_DETACH);
    }
  } unmount{small};
  const fs::path file = small / "results.db";
  ASSERT_EQ(PlenkorSetResultsPath(file.string().c_str()), 0);
  struct statvfs after {};
  ASSERT_EQ(statvfs(small.c_str(), &after), 0);
  const unsigned long long freeBytes = static_cast<unsigned long long>(after.f_bavail) * after.f_frsize;
  std::error_code ec;
  const auto log = fs::file_size(file.string() + "-wal", ec);
  EXPECT_GT(freeBytes, 5ull << 20) << "the log took " << log << " bytes";
  EXPECT_EQ(host_.DB_PutDatatoPhone("KBD", true, 1, "", "", "", nullptr, 0, 1), 0);
  EXPECT_EQ(count(file, "item_results"), 1);
  // And on a roomy disk it is taken whole.
  ASSERT_EQ(PlenkorSetResultsPath(db_.string().c_str()), 0);
  EXPECT_GT(fs::file_size(db_.string() + "-wal"), 4000000u);
}
#endif

// A station browsing the results inside a read transaction must not stall
// or fail an upload.
TEST_F(ResultsDb, OpenReaderDoesNotBlockUpload) {
  ASSERT_EQ(host_.DB_PutDatatoPhone("KBD", true, 1, "", "", "", nullptr, 0, 1), 0);
  RawConnection reader(db_);
  ASSERT_EQ(reader.exec("BEGIN"), SQLITE_OK);
  ASSERT_EQ(reader.scalar("SELECT count(*) FROM item_results"), 1);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host_.DB_PutDatatoPhone("SPK", true, 1, "", "", "", nullptr, 0, 1), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  EXPECT_EQ(reader.scalar("SELECT count(*) FROM item_results"), 1);  // its snapshot
  ASSERT_EQ(reader.exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(reader.scalar("SELECT count(*) FROM item_results"), 2);
}

// Before any PlenkorSetResultsPath the file is results.db in the current
// directory. Only a fresh process has no path set yet, so the upload runs in a
// re-executed copy of this program ("threadsafe" death test style), which
// finds the parent's folder through the environment.
constexpr char kDefaultDirVariable[] = "PLENKOR_TEST_DEFAULT_DIR";

fs::path defaultTestDir() {
  if (const char* inherited = std::getenv(kDefaultDirVariable)) return inherited;
  const fs::path dir = fs::temp_directory_path() / ("plenkor-default-" + std::to_string(processId()));
#if defined(_WIN32)
  _putenv_s(kDefaultDirVariable, dir.string().c_str());
#else
  setenv(kDefaultDirVariable, dir.string().c_str(), 1);
#endif
  return dir;
}

TEST(ResultsDbDefault, WritesResultsDbInCurrentDirectory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path dir = defaultTestDir();
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_EXIT(
      {
        fs::current_path(dir);
        CDBClass host;
        std::exit(host.DB_PutDatatoPhone("KBD", true, 1, "", "", "", nullptr, 0, 1) == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(count(dir / "results.db", "item_results"), 1);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

#if !defined(_WIN32)

// The row must be on disk when the call returns: the child is killed at once.
TEST_F(ResultsDb, RowSurvivesKillRightAfterUpload) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    CDBClass host;
    const char put = host.DB_PutDatatoPhone("KBD", false, 42, "item=Keypad|msg=FAIL", "", "", nullptr, 0, 3) == 0;
    const char ext = host.DB_ExtDatatoPhone(6, "SN-KILL", 1, 17, "HardVersion=|ERRCODE=Keypad|ERRMSG=x", 0, 3) == 0;
    const char report[2] = {put, ext};
    if (write(pipeFds[1], report, sizeof report) != 2) _exit(2);
    raise(SIGKILL);
    _exit(3);
  }
  close(pipeFds[1]);
  char report[2] = {0, 0};
  EXPECT_EQ(read(pipeFds[0], report, sizeof report), 2);
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(report[0] && report[1]);

  EXPECT_EQ(query(db_, kItemColumns),
            (std::vector<Row>{{std::string("KBD"), 0LL, 42LL, std::string("item=Keypad|msg=FAIL"),
                               std::string(""), std::string(""), nullptr, 0LL, 3LL}}));
  EXPECT_EQ(query(db_, kRunColumns),
            (std::vector<Row>{{6LL, std::string("SN-KILL"), 1LL, 17LL,
                               std::string("HardVersion=|ERRCODE=Keypad|ERRMSG=x"), 0LL, 3LL}}));
}

// Another writer holding the file (the station, a second window) makes an
// upload wait for it instead of dropping the row. The writer connection is
// opened only after the fork: SQLite connections must not cross a fork.
TEST_F(ResultsDb, UploadWaitsForAnotherWriter) {
  ASSERT_EQ(host_.DB_PutDatatoPhone("FIRST", true, 1, "", "", "", nullptr, 0, 1), 0);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(go[1]);
    char byte = 0;
    if (read(go[0], &byte, 1) != 1) _exit(2);
    CDBClass host;
    _exit(host.DB_PutDatatoPhone("WAITED", true, 1, "", "", "", nullptr, 0, 1) == 0 ? 0 : 1);
  }
  close(go[0]);
  int status = 0;
  {
    RawConnection writer(db_);
    ASSERT_EQ(writer.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "upload gave up while the file was locked";
    ASSERT_EQ(writer.exec("COMMIT"), SQLITE_OK);
  }
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(query(db_, "SELECT command FROM item_results ORDER BY id"),
            (std::vector<Row>{{std::string("FIRST")}, {std::string("WAITED")}}));
}

// Several stations on one file, each its own process with its own
// connection, while this process uploads too: every row lands once.
TEST_F(ResultsDb, ConcurrentProcessesAllLand) {
  constexpr int kChildren = 3;
  constexpr int kEach = 20;
  ASSERT_EQ(host_.DB_PutDatatoPhone("PARENT-0", true, 0, "", "", "", nullptr, 0, 9), 0);
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CDBClass host;
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        const std::string command = "C" + std::to_string(c) + "-" + std::to_string(i);
        failures += host.DB_PutDatatoPhone(command.c_str(), true, static_cast<unsigned>(i), "", "", "", nullptr, 0, c) != 0;
      }
      failures += host.DB_ExtDatatoPhone(6, ("SN-" + std::to_string(c)).c_str(), 0, 1, "", 0, c) != 0;
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (int i = 1; i <= kEach; ++i)
    EXPECT_EQ(host_.DB_PutDatatoPhone(("PARENT-" + std::to_string(i)).c_str(), true, 0, "", "", "", nullptr, 0, 9), 0);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(count(db_, "item_results"), (kChildren + 1) * kEach + 1);
  EXPECT_EQ(query(db_, "SELECT count(DISTINCT command) FROM item_results"),
            (std::vector<Row>{{static_cast<long long>((kChildren + 1) * kEach + 1)}}));
  EXPECT_EQ(count(db_, "run_results"), kChildren);
}

TEST_F(ResultsDb, ConcurrentUploadsAllLand) {
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      CDBClass host;
      for (int i = 0; i < kEach; ++i) {
        const std::string command = "T" + std::to_string(t) + "-" + std::to_string(i);
        if (host.DB_PutDatatoPhone(command.c_str(), true, static_cast<unsigned>(i), "", "", "", nullptr, 0, t) != 0)
          ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(count(db_, "item_results"), kThreads * kEach);
  EXPECT_EQ(query(db_, "SELECT count(DISTINCT command) FROM item_results"),
            (std::vector<Row>{{static_cast<long long>(kThreads * kEach)}}));
}

#endif  // !_WIN32

}  // namespace
