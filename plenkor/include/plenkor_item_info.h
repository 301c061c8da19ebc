// An item row's display name and message, as the results tables keep them
// beside the upload's info text "item=<name>|msg=<message>". The split is
// made here alone: when a row is stored, when an older file or line
// database gets the columns, and when a report reads a file that has none.
#ifndef PLENKOR_ITEM_INFO_H
#define PLENKOR_ITEM_INFO_H

#include <cstddef>
#include <string>

struct sqlite3;

namespace plenkor {

struct ItemInfo {
  std::string name;     // without the blanks that pad it; empty when none
  std::string message;  // as sent; empty when none
};

// Bytes as they come (GBK in a station's file, UTF-8 on the line).
ItemInfo SplitItemInfo(const char* info, std::size_t bytes);

// item_name(info) and item_message(info) on a SQLite connection, NULL for
// NULL; false when SQLite refused them.
bool AddItemInfoFunctions(sqlite3* db);

}  // namespace plenkor

#endif
