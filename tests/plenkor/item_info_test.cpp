// The one rule that splits an item row's info text into its display name
// and message, in C++ and as SQLite functions.
#include "plenkor_item_info.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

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
