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
// Every figure read at once comes from one read-only snapshot.
class Snapshots {
 public:
  // `withFigures`: the yields and the Pareto are read again too (else the last
  // ones are kept: only the tiles changed).
  bool Read(PGconn* db, const Options& o, bool withFigures, std::string& json, std::string& error);

 private:
  std::vector<std::vector<std::optional<std::string>>> yields_, pareto_, firstPass_, rates_, usual_;
  std::chrono::steady_clock::time_point slowAt_{}, usualAt_{};
};

// A few values that move when what the page shows may have changed, read
// with index lookups only. `figures`: a run row or a failed item row came
// (the yields and the Pareto); `tiles`: a station's state changed or a
// station fell silent.
struct ChangeMark {
  std::string figures, tiles;
};
bool ReadChangeMark(PGconn* db, const Options& o, ChangeMark& mark, std::string& error);

}  // namespace zvline
