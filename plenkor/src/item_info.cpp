/*
 * Cuts an info text into name and message at the first message tag. C++ callers get both halves
 * from SplitItemInfo, while SQL queries get one at a time through two functions that share the
 * callback Column. The user data set at registration tells Column which half to return.
 */
#include "plenkor_item_info.h"

#include <sqlite3.h>

#include <cstring>

namespace plenkor {
namespace {

constexpr char kNameTag[] = "item=";
constexpr char kMessageTag[] = "|msg=";
constexpr std::size_t kTagBytes = 5;

enum class Part { kName, kMessage };

void Column(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const void* text = sqlite3_value_blob(argv[0]);
  const int bytes = sqlite3_value_bytes(argv[0]);
  const ItemInfo split = SplitItemInfo(static_cast<const char*>(text), static_cast<std::size_t>(bytes));
  const std::string& part =
      *static_cast<const Part*>(sqlite3_user_data(context)) == Part::kName ? split.name : split.message;
  sqlite3_result_text(context, part.data(), static_cast<int>(part.size()), SQLITE_TRANSIENT);
}

}  // namespace

ItemInfo SplitItemInfo(const char* info, std::size_t bytes) {
  ItemInfo out;
  if (info == nullptr) return out;
  const std::string text(info, bytes);
  // The first tag wins: "item=AB |msg=x|msg=y" gives the name "AB" and the message "x|msg=y".
  // Without "item=" in front the name stays empty, but the message is still taken.
  const std::size_t at = text.find(kMessageTag);
  const std::size_t headBytes = at == std::string::npos ? text.size() : at;
  if (at != std::string::npos) out.message = text.substr(at + kTagBytes);
  if (headBytes >= kTagBytes && std::memcmp(text.data(), kNameTag, kTagBytes) == 0) {
    out.name = text.substr(kTagBytes, headBytes - kTagBytes);
    while (!out.name.empty() && out.name.back() == ' ') out.name.pop_back();
  }
  return out;
}

bool AddItemInfoFunctions(sqlite3* db) {
  // SQLite keeps these addresses as user data while the functions are registered, so they must
  // outlive this call.
  static const Part name = Part::kName, message = Part::kMessage;
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  return sqlite3_create_function(db, "item_name", 1, flags, const_cast<Part*>(&name), Column,
                                 nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "item_message", 1, flags, const_cast<Part*>(&message), Column,
                                 nullptr, nullptr) == SQLITE_OK;
}

}  // namespace plenkor
