// The line's figures as the report shows them, read from a station's SQLite
// file or the line's PostgreSQL database. The database does the counting;
// only the figures and the retested handsets come out, so a report costs
// the same memory whatever the number of rows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zvreport {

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

// A kind of test item: its command without "HW@" ("BLTEX") and its display
// name ("LCD背光"), which several kinds share.
struct ItemKind {
  std::string command, name;
};

// "LCD背光 (HW@BLTEX)"; the command alone when the item has no name of its own.
std::string KindLabel(const ItemKind& kind);

struct Count {
  std::string label;
  long long value = 0;
};

// One kind's failures, with its most frequent failure texts.
struct KindFailures {
  ItemKind kind;
  long long failures = 0;
  std::vector<Count> texts;  // most first, at most kTopTexts
};
constexpr int kTopTexts = 5;

struct StationFigures {
  std::string label;  // "name W1"
  long long runs = 0, failedRuns = 0, unfinishedRuns = 0, referenceRuns = 0, failedItems = 0;
  long long handsets = 0, passedHandsets = 0, firstPassHandsets = 0;
  double yield = 0, firstPassYield = 0;  // percent of the handsets tested here
};

struct HourFigures {
  std::string hour;  // "YYYY-MM-DD HH:00"
  long long runs = 0, failedRuns = 0, unfinishedRuns = 0;
};

// Production figures: the golden sample's reference runs (runs with a
// MAKEIMG item) are counted apart and nowhere else; a run stopped or
// interrupted (ERRCODE=STOPPED or INTERRUPTED) is a run but no verdict: it
// fails no handset, and its items are no failures of the line.
struct Figures {
  long long runs = 0, passedRuns = 0, failedRuns = 0, unfinishedRuns = 0, referenceRuns = 0;
  long long handsets = 0, passedHandsets = 0, firstPassHandsets = 0;
  long long items = 0, failedItems = 0;
  double yield = 0, firstPassYield = 0;  // percent, 0 when no handset
  std::vector<KindFailures> pareto;      // by command, most failures first
  std::vector<StationFigures> stations;  // by label
  std::vector<HourFigures> hours;        // in time order
  long long retests = 0;                 // handsets with more than one finished run
  std::string firstTime, lastTime;       // of every row in the range
};

// A handset with more than one finished run.
struct Retest {
  std::string serial;
  int runs = 0;
  bool passedAtLast = false;
  bool firstRunFailed = false;
  std::vector<ItemKind> firstFailures;  // the failed items of its first run, in order
  std::string stations;                 // where it was tested, in order
};

// An open source of results.
class Source {
 public:
  virtual ~Source() = default;
  // Fills `figures`, calls `ready` once they are complete, then `retest`
  // for each retested handset in the order of its first finished run.
  // False with a one-line reason.
  virtual bool Read(const TimeRange& range, Figures& figures,
                    const std::function<void(const Figures&)>& ready,
                    const std::function<void(const Retest&)>& retest, std::string& error) = 0;
};

// The station's file or the line's database; null with the reason.
std::unique_ptr<Source> OpenSource(const std::string& source, std::string& error);

// Everything at once, for callers that want the retests in memory.
bool ReadAll(const std::string& source, const TimeRange& range, Figures& figures,
             std::vector<Retest>& retests, std::string& error);

}  // namespace zvreport
