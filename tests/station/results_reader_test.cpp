// The station's read-back of its run rows through one kept read-only
// connection: it must read the file the host library writes now, never a
// file that was moved away or replaced since the last handset.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "results_reader.h"

namespace fs = std::filesystem;

namespace zvstation {
namespace {

// A results file in WAL mode with one run row, written by a connection kept
// open, as the host library keeps its own.
class Writer {
 public:
  explicit Writer(const fs::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    Exec("PRAGMA journal_mode=WAL");
    Exec("CREATE TABLE IF NOT EXISTS run_results (id INTEGER PRIMARY KEY, serial TEXT, failed INTEGER, "
         "duration_sec INTEGER, summary TEXT)");
  }
  ~Writer() { sqlite3_close(db_); }
  void Row(long long id, const std::string& serial) {
    Exec("INSERT INTO run_results VALUES (" + std::to_string(id) + ", '" + serial + "', 0, 7, 'sum')");
  }

 private:
  void Exec(const std::string& sql) { EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  sqlite3* db_ = nullptr;
};

fs::path TempDir(const char* name) {
  fs::path d = fs::temp_directory_path() / ("zv-reader-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

TEST(ResultsReader, ReadsRowsOfTheFileAsItIsNowAcrossHandsets) {
  const fs::path dir = TempDir("kept");
  const std::string file = (dir / "results.db").string();
  ResultsReader reader;
  RunRow row;
  std::string error;
  {
    Writer w(file);
    w.Row(1, "FIRST");
    ASSERT_TRUE(reader.ReadRunRow(file, 1, row, error)) << error;
    EXPECT_EQ(row.serial, "FIRST");
    EXPECT_EQ(row.durationSec, 7);
    // A row written after the first read is seen by the kept connection.
    w.Row(2, "SECOND");
    ASSERT_TRUE(reader.ReadRunRow(file, 2, row, error)) << error;
    EXPECT_EQ(row.serial, "SECOND");
    EXPECT_FALSE(reader.ReadRunRow(file, 3, row, error));
    EXPECT_EQ(error, "run row 3 is not in the file");
  }
  // The file is moved away and a new one made under its name: row 1 of the
  // new file is another handset's, not the moved file's.
  fs::rename(file, dir / "old.db");
  fs::rename(file + "-wal", dir / "old.db-wal");
  fs::rename(file + "-shm", dir / "old.db-shm");
  {
    Writer w(file);
    w.Row(1, "NEWFILE");
    ASSERT_TRUE(reader.ReadRunRow(file, 1, row, error)) << error;
    EXPECT_EQ(row.serial, "NEWFILE");
  }
  // Gone altogether: the read fails and says so, nothing is made.
  fs::remove(file);
  fs::remove(file + "-wal");
  fs::remove(file + "-shm");
  EXPECT_FALSE(reader.ReadRunRow(file, 1, row, error));
  EXPECT_FALSE(fs::exists(file));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zvstation
