// The line's results as the report reads them, and the figures made of them.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zvreport {

// One handset run (a run_results row), texts in UTF-8.
struct Run {
  std::string stationKey;  // the station's identity: which file wrote it
  std::string station;     // its name
  int window = 0;
  long long runNo = 0;  // 0: unknown (rows older than run numbers)
  std::string serial;
  bool failed = false;
  long long durationSec = 0;
  std::string localTime;  // "YYYY-MM-DD HH:MM:SS.mmm", the station's wall clock
};

// One tested item (an item_results row).
struct Item {
  std::string stationKey;
  std::string station;
  int window = 0;
  long long runNo = 0;
  std::string command;  // "KBD"
  std::string name;     // its display name, from info's item=...
  bool passed = false;
  std::string localTime;
};

struct Results {
  std::vector<Run> runs;    // in time order
  std::vector<Item> items;  // in time order
};

// [from, to) in the station's local time, "YYYY-MM-DD HH:MM:SS.mmm"; an
// empty bound is open.
struct TimeRange {
  std::string from, to;
};

// Turns "2024-05-01", "2024-05-01 08:00", "2024-05-01T08:00:00" into the
// stored form; false when it is none of these.
bool NormalizeTime(const std::string& text, std::string& out);

// True when SOURCE names a PostgreSQL database rather than a file.
bool IsConnectionString(const std::string& source);

// The source without a password, fit to be shown.
std::string ShownSource(const std::string& source);

// Reads the runs and items in `range`; false with a one-line reason.
bool LoadResults(const std::string& source, const TimeRange& range, Results& out,
                 std::string& error);

struct Count {
  std::string label;
  long long value = 0;
};

struct StationFigures {
  std::string label;  // "name W1"
  long long runs = 0, failedRuns = 0, failedItems = 0;
};

struct HourFigures {
  std::string hour;  // "YYYY-MM-DD HH:00"
  long long runs = 0, failedRuns = 0;
};

struct Retest {
  std::string serial;
  int runs = 0;
  bool passedAtLast = false;
  std::string firstFailure;  // the failed items of its first run
  std::string stations;
};

struct Figures {
  long long runs = 0, passedRuns = 0, failedRuns = 0;
  long long handsets = 0, passedHandsets = 0, firstPassHandsets = 0;
  long long items = 0, failedItems = 0;
  double yield = 0, firstPassYield = 0;  // percent, 0 when no handset
  std::vector<Count> pareto;             // failed items by display name, most first
  std::vector<StationFigures> stations;  // by label
  std::vector<HourFigures> hours;        // in time order
  std::vector<Retest> retests;           // handsets with more than one run
  std::string firstTime, lastTime;       // of the runs and items seen
};

Figures Compute(const Results& results);

}  // namespace zvreport
