// The floor of a run: the least time the items the plug-in ran must spend
// in its polls and mandated pauses, plus the simulated devices' delays (an
// external device's reply times are not known to the station), set
// beside the wall and CPU time the run took.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plan.h"
#include "plugin_binding.h"

namespace zvstation {

std::string Fixed(double v, int decimals);

struct RunFigures {
  // floorDevices: the simulated devices' reply delays and the simulated
  // operator's answer delays (embedded simulator only; with its replies
  // paced, their bytes' line time too). floorLine: an external device's
  // reply bytes at the port's baud rate.
  double wall = 0, cpu = 0, threadCpu = 0, floorItems = 0, floorDevices = 0, floorLine = 0;
  double floor() const { return floorItems + floorDevices + floorLine; }
};

// The polls a reply adds beyond the one its item's floor counts: the
// plug-in looks every 100 ms, so a reply whose last byte arrives `delayMs`
// plus its bytes' line time after the request is seen at the first poll
// after that.
long long ReplyPollsMs(long long delayMs, long long bytes, int baud);

// Each reply's bytes from the plug-in's line trace (what a port reads
// between two of its writes) and the polls their line time adds; the line
// trace view, when on, gets every call after it.
class LineMeter {
 public:
  explicit LineMeter(int baud) : baud_(baud) {}
  void Chain(ZvLineTraceCallback next, void* context) {
    next_ = next;
    nextContext_ = context;
  }
  static void ZV_CALL OnBytes(void* context, int port, int direction, int path, const char* bytes, int length,
                               unsigned int tick);
  // The polls all replies so far added, the one still arriving included.
  long long ms() const;
  // The folder listings written so far (the camera items' photo walk).
  long long listings() const;

 private:
  const int baud_;
  ZvLineTraceCallback next_ = nullptr;
  void* nextContext_ = nullptr;
  mutable std::mutex mu_;
  std::map<int, long long> arriving_;  // bytes read on each port since its last write
  long long doneMs_ = 0;
  long long listings_ = 0;
};

// "wall 1.23 s, CPU 0.012 s, floor 1.20 s"
std::string FiguresText(const RunFigures& f);

// The floor of one passing item: its kind's, plus its Timeout where the
// kind waits it out, plus the music item's space query, plus the listings
// past the shortest photo walk when `listings` (>= 0) is known.
double ItemFloorMs(const PlanItem& item, long long listings = -1);

// The floor of one handset run, item by item.
class FloorCount {
 public:
  void SetupDone();                     // the plug-in's first-call set-up ran
  // The plug-in ran the item, writing `listings` folder listings (-1: not
  // known). A kind's floor is what a passing item must spend, each listing
  // its walk made past the shortest path's included; one that fails can
  // stop at its first answer, so it adds nothing and the floor stays below
  // the wall time.
  void Dispatched(const PlanItem& item, bool passed, long long listings = -1);
  double ms() const { return ms_; }

 private:
  double ms_ = 0;
};

// One handset run, for the closing line.
struct RunFiguresEntry {
  RunFigures figures;
  bool retest = false;   // a retest runs only some items: not a full run
  bool counted = true;   // false for a run cut short: left out of the means
};

// The closing line's figures: the whole session (wall and CPU from
// `session`) and the mean full run.
std::string SessionFigures(const std::vector<RunFiguresEntry>& runs, const RunFigures& session, bool simulated);

}  // namespace zvstation
