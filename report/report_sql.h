// The one statement a report reads: every figure counted by the database,
// then the retested handsets, in the order the page lists them.
#pragma once

#include <string>
#include <vector>

#include "report_data.h"

namespace zvreport {

struct Dialect {
  bool postgres = false;
  // A station's file written before the station, run_no and local_time
  // columns existed.
  bool legacyFile = false;
  // A station's file not yet opened by a station that keeps the item rows'
  // display name and message in columns: the connection splits them
  // (item_name(), item_message()).
  bool unsplitItems = false;
};

// Result columns. Every row has a group and a kind; what the other columns
// hold depends on the kind (report_data.cpp reads them).
enum Column { kGroup, kKind, kA, kB, kWindow, kN1, kN2, kN3, kN4, kRetest, kColumns };

// Group 0: the figures, in no particular order. Group 1: the retests, each
// handset's rows together (its runs, then its first run's failed items), the
// handsets in the order of their first finished run; column kRetest tells
// one handset's rows from the next.
std::string ReportStatement(const Dialect& dialect, const TimeRange& range);

// The statement's parameters: the range's bounds that are set, in order.
std::vector<std::string> ReportParameters(const TimeRange& range);

}  // namespace zvreport
