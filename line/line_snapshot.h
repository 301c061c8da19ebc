// What the page shows, read from the line database in one read-only
// snapshot: a tile per station, the Pareto of failed items, the alarms.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "line_options.h"

namespace zvline {

// The figures as the JSON object the page draws; false with the server's
// reason in `error` (the link is then to be made afresh). The alarms that
// look back over hours (first-pass yield over the last handsets, items
// against their usual rate) are read again every few seconds only.
class Snapshots {
 public:
  bool Read(PGconn* db, const Options& o, std::string& json, std::string& error);

 private:
  std::vector<std::vector<std::optional<std::string>>> firstPass_, rates_, usual_;
  std::chrono::steady_clock::time_point slowAt_{}, usualAt_{};
};

// A few numbers that change whenever a row reaches the database or a
// station's state changes, or a station falls silent; cheap to read.
bool ReadChangeMark(PGconn* db, const Options& o, std::string& mark, std::string& error);

}  // namespace zvline
