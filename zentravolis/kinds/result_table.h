// The operator's result table: the head the session start item prints and
// the line the dispatcher prints for every item share these columns.
#pragma once

#include <cstddef>
#include <string>

#include "platform/zv_station.h"

namespace kinds {

// Widths in bytes of the GBK text; a longer text is never cut.
constexpr size_t kNameColumn = ZV_NAME_COLUMN;
constexpr size_t kResultColumn = ZV_RESULT_COLUMN;
constexpr size_t kTimeColumn = ZV_TIME_COLUMN;
// The "=" lines around the head and the "-" line under every result.
constexpr size_t kTableRuleLength = ZV_TABLE_RULE_LENGTH;

inline std::string PadRight(const std::string& text, size_t width) {
  std::string out = text;
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// One row: name, result, time and description, ending in a line feed.
inline std::string ResultTableRow(const std::string& name, const std::string& result,
                                  const std::string& time, const std::string& description) {
  return PadRight(name, kNameColumn) + PadRight(result, kResultColumn) +
         PadRight(time, kTimeColumn) + description + "\n";
}

}  // namespace kinds
