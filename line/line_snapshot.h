// What the page shows, read from the line database in one read-only
// snapshot: a tile per station, the Pareto of failed items, the alarms.
#pragma once

#include <libpq-fe.h>

#include <string>

#include "line_options.h"

namespace zvline {

// The figures as the JSON object the page draws; false with the server's
// reason in `error` (the link is then to be made afresh).
bool ReadSnapshot(PGconn* db, const Options& o, std::string& json, std::string& error);

// A few numbers that change whenever a row reaches the database or a
// station's state changes, or a station falls silent; cheap to read.
bool ReadChangeMark(PGconn* db, const Options& o, std::string& mark, std::string& error);

}  // namespace zvline
