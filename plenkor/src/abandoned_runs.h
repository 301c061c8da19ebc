// Handset runs that a station left open: item rows of a window with no run
// row, because the station process ended in the middle of the run (killed,
// crashed, a power cut). The next process of that station closes them as
// interrupted before it stores a row of its own, so that the line counts
// them as not finished.
//
// Several stations may write one results file, and one station may run
// several windows, each in a process of its own. A run is closed only when
// it is truly abandoned: it is the station's own (its name, its window) and
// no live process writes that window. Every process holds a lock for each
// (station, window) it writes, in a file beside the results file; the
// system drops the locks of a process that ends, however it ends.
#ifndef PLENKOR_ABANDONED_RUNS_H
#define PLENKOR_ABANDONED_RUNS_H

#include <sqlite3.h>

#include <set>
#include <string>
#include <utility>

namespace plenkor {

// The summary of a run closed as interrupted: no item of it is named, as in
// a run the station stopped.
extern const char kInterruptedSummary[];

class WindowLeases {
public:
  WindowLeases() = default;
  ~WindowLeases() { close(); }
  WindowLeases(const WindowLeases&) = delete;
  WindowLeases& operator=(const WindowLeases&) = delete;

  // The lock file beside `resultsFile` (a name of the system's own form);
  // false when it cannot be opened: then no run is ever taken for abandoned.
  bool open(const std::string& resultsFile);
  void close();    // drops every lease
  void abandon();  // a child after fork(): the parent's file, never closed here
  bool isOpen() const;

  // This process writes (station, window) from now on, until close(). Waits
  // a moment for a process that is just looking at the window; false when
  // another live process writes it too.
  bool hold(const std::string& station, int window);
  bool holds(const std::string& station, int window) const;

  // True when nobody writes (station, window): it is then taken until
  // release(); false when a live process, this one included, writes it.
  bool takeIfFree(const std::string& station, int window);
  void release(const std::string& station, int window);

private:
  bool lock(long long offset, bool wait);
  void unlock(long long offset);

  std::set<long long> held_;
#if defined(_WIN32)
  void* file_ = nullptr;  // HANDLE
#else
  int fd_ = -1;
#endif
};

// In one write transaction on `db`: for each window of `station` whose last
// item rows have no run row and that nobody writes, adds the run row that
// closes that run as interrupted (failed, no serial number, the run's
// number). Returns how many it closed; 0 when the file could not be looked
// at (the runs stay open for the next start).
int CloseAbandonedRuns(sqlite3* db, const std::string& station, WindowLeases& leases,
                       const char* recordedAt, const char* localTime);

}  // namespace plenkor

#endif
