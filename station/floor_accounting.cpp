/*
 * Estimates the least time a run could have taken and words it beside the measured times.
 * LineMeter sits in the line trace and turns each reply's byte count into extra polls, while
 * FloorCount adds up the floors of the items that passed. Those sums are in milliseconds;
 * RunFigures and the texts made from it are in seconds. SessionFigures joins the runs into session
 * totals and a mean run.
 */
#include "floor_accounting.h"

#include <cstdio>
#include <cstring>

#include "item_kinds.h"

namespace zvstation {

std::string Fixed(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string FiguresText(const RunFigures& f) {
  return "wall " + Fixed(f.wall, 2) + " s, CPU " + Fixed(f.cpu, 3) + " s, floor " + Fixed(f.floor(), 2) + " s";
}

// Both divisions round up, with ten bits to a byte. At 9600 baud 120 bytes take 125 ms; with polls
// 100 ms apart they are seen at 200, and the result is 100, as the item's floor already holds the
// first poll. A baud of 0 or less counts no line time.
long long ReplyPollsMs(long long delayMs, long long bytes, int baud) {
  const long long lineMs = baud > 0 ? (bytes * 10 * 1000 + baud - 1) / baud : 0;
  const long long seen = (delayMs + lineMs + kPollMs - 1) / kPollMs * kPollMs;
  return seen > kPollMs ? seen - kPollMs : 0;
}

void ZV_CALL LineMeter::OnBytes(void* context, int port, int direction, int path, const char* bytes, int length,
                                 unsigned int tick) {
  LineMeter* m = static_cast<LineMeter*>(context);
  if (!m) return;
  {
    std::lock_guard<std::mutex> lock(m->mu_);
    long long& arriving = m->arriving_[port];
    if (direction == 0) {
      // A write ends the reply read before it on that port, so its polls are settled here and the
      // count starts anew. The delay is passed as 0, since only bytes are measured.
      m->doneMs_ += ReplyPollsMs(0, arriving, m->baud_);
      arriving = 0;
      static constexpr char kListing[] = "AT+EFSL";
      if (length >= static_cast<int>(sizeof kListing - 1) && std::memcmp(bytes, kListing, sizeof kListing - 1) == 0)
        ++m->listings_;
    } else if (length > 0) {
      arriving += length;
    }
  }
  // Called after the lock is released, so the next callback can ask this meter for ms() or
  // listings() without a deadlock.
  if (m->next_) m->next_(m->nextContext_, port, direction, path, bytes, length, tick);
}

long long LineMeter::ms() const {
  std::lock_guard<std::mutex> lock(mu_);
  long long ms = doneMs_;
  // The unfinished reply is added to the result but not to `doneMs_`; otherwise the next write
  // would count it twice.
  for (const auto& [port, bytes] : arriving_) ms += ReplyPollsMs(0, bytes, baud_);
  return ms;
}

long long LineMeter::listings() const {
  std::lock_guard<std::mutex> lock(mu_);
  return listings_;
}

void FloorCount::SetupDone() { ms_ += kSetupFloorMs; }

double ItemFloorMs(const PlanItem& item, long long listings) {
  double ms = item.kind->floorMs;
  if (item.kind->floorPlusTimeout) ms += static_cast<double>(item.timeoutMs);
  if (item.command == "HW@MUSIC" && item.hasRefSize) ms += kPollMs;
  // With a `floorListings` of 3, 5 listings add two times kListingMs. The unknown count, -1, is
  // never above a positive floor and adds nothing.
  if (item.kind->floorListings > 0 && listings > item.kind->floorListings)
    ms += static_cast<double>(listings - item.kind->floorListings) * kinds::kListingMs;
  return ms;
}

void FloorCount::Dispatched(const PlanItem& item, bool passed, long long listings) {
  if (passed) ms_ += ItemFloorMs(item, listings);
}

std::string SessionFigures(const std::vector<RunFiguresEntry>& runs, const RunFigures& session, bool simulated) {
  // `all` takes wall and CPU from the session and adds every run's floors to those the session
  // brings, so a caller that fills them in would see them counted on top.
  RunFigures all = session, one;
  int full = 0;
  for (const RunFiguresEntry& r : runs) {
    all.floorItems += r.figures.floorItems;
    all.floorDevices += r.figures.floorDevices;
    all.floorLine += r.figures.floorLine;
    // Retests and runs cut short have already gone into the totals above; they are left out of the
    // mean alone.
    if (r.retest || !r.counted) continue;
    ++full;
    one.wall += r.figures.wall;
    one.cpu += r.figures.cpu;
    one.floorItems += r.figures.floorItems;
    one.floorDevices += r.figures.floorDevices;
    one.floorLine += r.figures.floorLine;
  }
  // With no full run the sums stay 0, the division is skipped, and the ratio of the mean run
  // prints as "-".
  if (full) {
    one.wall /= full;
    one.cpu /= full;
    one.floorItems /= full;
    one.floorDevices /= full;
    one.floorLine /= full;
  }
  return "All runs: wall " + Fixed(all.wall, 2) + " s, CPU " + Fixed(all.cpu, 3) + " s (calling thread " +
         Fixed(all.threadCpu, 3) + " s), floor " + Fixed(all.floor(), 2) + " s (polls and pauses " +
         Fixed(all.floorItems, 2) + " s" +
         (simulated ? ", simulated devices " + Fixed(all.floorDevices, 2) + " s"
                    : ", reply bytes on the line " + Fixed(all.floorLine, 2) +
                          " s; the devices' own reply times are not known to the station") +
         ")" +
         ", wall/floor " + (all.floor() > 0 ? Fixed(all.wall / all.floor(), 3) : std::string("-")) +
         ". One handset" + (full > 1 ? " (mean of " + std::to_string(full) + " full runs)" : "") + ": " +
         FiguresText(one) + ", wall/floor " + (one.floor() > 0 ? Fixed(one.wall / one.floor(), 3) : std::string("-"));
}

}  // namespace zvstation
