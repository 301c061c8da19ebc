// An item row's display name and message: split once when the row is
// stored, kept beside the info text, and given to the rows of older files.
#include "plenkor.h"
#include "plenkor_item_info.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct SplitCase {
  const char* info;
  const char* name;
  const char* message;
};

TEST(ItemInfo, SplitsNameAndMessage) {
  const SplitCase cases[] = {
      {"item=Keypad|msg=PASS", "Keypad", "PASS"},
      {"item=LCD   |msg=ROW1 COL0 ", "LCD", "ROW1 COL0 "},  // padding off the name only
      {"item=\xBC\xFC\xC5\xCC|msg=\xCA\xA7\xB0\xDC", "\xBC\xFC\xC5\xCC", "\xCA\xA7\xB0\xDC"},
      {"item=open", "open", ""},
      {"item=x|msg=a|msg=b", "x", "a|msg=b"},  // the first separator splits
      {"Keypad|msg=FAIL", "", "FAIL"},
      {"item|msg=FAIL", "", "FAIL"},
      {"|msg=", "", ""},
      {"", "", ""},
      {"free text", "", ""},
  };
  for (const SplitCase& c : cases) {
    const plenkor::ItemInfo split = plenkor::SplitItemInfo(c.info, std::string(c.info).size());
    EXPECT_EQ(split.name, c.name) << c.info;
    EXPECT_EQ(split.message, c.message) << c.info;
  }
  EXPECT_EQ(plenkor::SplitItemInfo(nullptr, 0).name, "");
}

using Rows = std::vector<std::vector<std::string>>;

// Every column as text, "NULL" for none.
Rows Query(const fs::path& file, const std::string& sql) {
  Rows rows;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      rows.emplace_back();
      for (int i = 0; i < sqlite3_column_count(st); ++i)
        rows.back().push_back(sqlite3_column_type(st, i) == SQLITE_NULL
                                  ? "NULL"
                                  : reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
    }
  } else {
    ADD_FAILURE() << file << ": " << sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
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

class ItemColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    dir_ = fs::temp_directory_path() /
           ("plenkor-items-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(++serial));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = dir_ / "results.db";
  }
  void TearDown() override {
    // Let go of the file before it goes.
    PlenkorSetResultsPath((dir_.parent_path() / (dir_.filename().string() + "-done.db")).string().c_str());
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    fs::remove(dir_.parent_path() / (dir_.filename().string() + "-done.db"), ignored);
  }

  fs::path dir_, db_;
  CDBClass host_;
};

constexpr char kColumns[] = "SELECT info, item_name, message FROM item_results ORDER BY id";

TEST_F(ItemColumns, UploadKeepsInfoAndStoresItsParts) {
  ASSERT_EQ(PlenkorSetResultsPath(db_.string().c_str()), 0);
  ASSERT_EQ(host_.DB_PutDatatoPhone("KBD", false, 5, "item=Keypad  |msg=ROW1 COL0 ", "", "", nullptr, 0, 1), 0);
  ASSERT_EQ(host_.DB_PutDatatoPhone("LCM", true, 5, "free text", "", "", nullptr, 0, 1), 0);
  ASSERT_EQ(host_.DB_PutDatatoPhone("SPK", true, 5, nullptr, "", "", nullptr, 0, 1), 0);
  EXPECT_EQ(Query(db_, kColumns), (Rows{{"item=Keypad  |msg=ROW1 COL0 ", "Keypad", "ROW1 COL0 "},
                                        {"free text", "", ""},
                                        {"NULL", "NULL", "NULL"}}));
}

// A file of the release before: its rows get their parts once, when the
// station first opens it; what a row holds after that is left alone.
TEST_F(ItemColumns, OlderFileGetsTheColumnsAndItsRowsSplitOnce) {
  ASSERT_TRUE(Exec(db_,
                   "CREATE TABLE item_results (id INTEGER PRIMARY KEY, recorded_at TEXT NOT NULL, command "
                   "TEXT, passed INTEGER NOT NULL CHECK (passed IN (0, 1)), elapsed_ms INTEGER NOT NULL, "
                   "info TEXT, text1 TEXT, text2 TEXT, text3 TEXT, flag INTEGER NOT NULL, window_no "
                   "INTEGER NOT NULL, station TEXT, run_no INTEGER, local_time TEXT);"
                   "INSERT INTO item_results VALUES (1, '2024-05-01T08:00:01.000+08:00', 'KBD', 0, 100,"
                   " 'item=Keypad|msg=ROW1 COL0 ', '', '', NULL, 0, 1, 'ST1', 1, '2024-05-01 08:00:01.000');"
                   "INSERT INTO item_results VALUES (2, '2024-05-01T08:00:02.000+08:00', 'LCM', 1, 100,"
                   " NULL, '', '', NULL, 0, 1, 'ST1', 1, '2024-05-01 08:00:02.000');"));
  ASSERT_EQ(PlenkorSetResultsPath(db_.string().c_str()), 0);
  ASSERT_EQ(host_.DB_PutDatatoPhone("SPK", true, 5, "item=Speaker|msg=N/A", "", "", nullptr, 0, 1), 0);
  const Rows upgraded{{"item=Keypad|msg=ROW1 COL0 ", "Keypad", "ROW1 COL0 "},
                      {"NULL", "NULL", "NULL"},
                      {"item=Speaker|msg=N/A", "Speaker", "N/A"}};
  EXPECT_EQ(Query(db_, kColumns), upgraded);

  // Opened again (another file in between): nothing is split a second time.
  ASSERT_EQ(PlenkorSetResultsPath((dir_ / "other.db").string().c_str()), 0);
  ASSERT_TRUE(Exec(db_, "UPDATE item_results SET item_name = 'kept' WHERE id = 1"));
  ASSERT_EQ(PlenkorSetResultsPath(db_.string().c_str()), 0);
  ASSERT_EQ(host_.DB_PutDatatoPhone("KBD", true, 5, "item=Keypad|msg=N/A", "", "", nullptr, 0, 1), 0);
  const Rows rows = Query(db_, kColumns);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][1], "kept");
  EXPECT_EQ(rows[3], (std::vector<std::string>{"item=Keypad|msg=N/A", "Keypad", "N/A"}));
}

// The same rule in SQL, for a reader of a file that has no columns yet.
TEST(ItemInfo, SqlFunctionsSplitAsTheUploadDoes) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_TRUE(plenkor::AddItemInfoFunctions(db));
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT item_name('item=LCD |msg=dim '), item_message('item=LCD |msg=dim '),"
                               " item_name(NULL) IS NULL, item_message(CAST(X'6974656D3D41' AS TEXT))",
                               -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "LCD");
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "dim ");
  EXPECT_EQ(sqlite3_column_int(st, 2), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)), "");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace
