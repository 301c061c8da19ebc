#include "floor_accounting.h"

#include <cstdio>

namespace zvstation {

std::string Fixed(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string FiguresText(const RunFigures& f) {
  return "wall " + Fixed(f.wall, 2) + " s, CPU " + Fixed(f.cpu, 3) + " s, floor " + Fixed(f.floor(), 2) + " s";
}

void FloorCount::SetupDone() { ms_ += kSetupFloorMs; }

double ItemFloorMs(const PlanItem& item) {
  double ms = item.kind->floorMs;
  if (item.kind->floorPlusTimeout) ms += static_cast<double>(item.timeoutMs);
  if (item.command == "HW@MUSIC" && item.hasRefSize) ms += kPollMs;
  return ms;
}

void FloorCount::Dispatched(const PlanItem& item, bool passed) {
  if (passed) ms_ += ItemFloorMs(item);
}

std::string SessionFigures(const std::vector<RunFiguresEntry>& runs, const RunFigures& session, bool simulated) {
  RunFigures all = session, one;
  int full = 0;
  for (const RunFiguresEntry& r : runs) {
    all.floorItems += r.figures.floorItems;
    all.floorDevices += r.figures.floorDevices;
    if (r.retest || !r.counted) continue;
    ++full;
    one.wall += r.figures.wall;
    one.cpu += r.figures.cpu;
    one.floorItems += r.figures.floorItems;
    one.floorDevices += r.figures.floorDevices;
  }
  if (full) {
    one.wall /= full;
    one.cpu /= full;
    one.floorItems /= full;
    one.floorDevices /= full;
  }
  return "All runs: wall " + Fixed(all.wall, 2) + " s, CPU " + Fixed(all.cpu, 3) + " s (calling thread " +
         Fixed(all.threadCpu, 3) + " s), floor " + Fixed(all.floor(), 2) + " s (polls and pauses " +
         Fixed(all.floorItems, 2) + " s" +
         (simulated ? ", simulated devices " + Fixed(all.floorDevices, 2) + " s"
                    : std::string(" only: the devices' reply times are not known to the station")) +
         ")" +
         ", wall/floor " + (all.floor() > 0 ? Fixed(all.wall / all.floor(), 3) : std::string("-")) +
         ". One handset" + (full > 1 ? " (mean of " + std::to_string(full) + " full runs)" : "") + ": " +
         FiguresText(one) + ", wall/floor " + (one.floor() > 0 ? Fixed(one.wall / one.floor(), 3) : std::string("-"));
}

}  // namespace zvstation
