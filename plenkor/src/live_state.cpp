/*
 * Holds the process's one live row behind a mutex. PlenkorLiveItem works each station call into it
 * and then wakes the forwarder; LiveNow returns a copy, so the reader can send it without holding
 * up the station.
 */
#include "live_state.h"

#include <mutex>

#include "line_forwarder.h"
#include "plenkor_live.h"

namespace plenkor {
namespace {

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

// Use the reference only while holding Mu().
LiveRow& Row() {
  static LiveRow row;
  return row;
}

}  // namespace

LiveRow LiveNow() {
  std::lock_guard<std::mutex> lock(Mu());
  return Row();
}

}  // namespace plenkor

extern "C" int PlenkorLiveItem(int window, long long run, const char* serial, const char* command,
                               int verdict, const char* version) {
  if (command == nullptr || verdict < PLENKOR_LIVE_UNDER_WAY || verdict > PLENKOR_LIVE_NOT_TESTED)
    return -1;
  try {
    const auto now = plenkor::LiveRow::Clock::now();
    {
      std::lock_guard<std::mutex> lock(plenkor::Mu());
      plenkor::LiveRow& r = plenkor::Row();
      // Another run or window means a new handset: its failure count starts again, while lastItem
      // and lastVerdict stay until an item ends.
      if (r.change == 0 || run != r.run || window != r.window) {
        r.handsetSince = now;
        r.failedItems = 0;
        r.lastFailed.clear();
      }
      ++r.change;
      r.window = window;
      r.run = run;
      r.serial = serial ? serial : "";
      // A null version keeps the earlier one, whereas a null serial empties the field.
      if (version) r.version = version;
      if (verdict == PLENKOR_LIVE_UNDER_WAY) {
        r.item = command;
        r.itemSince = now;
      } else if (verdict == PLENKOR_LIVE_NOT_TESTED) {
        r.item.clear();
      } else {
        r.item.clear();
        r.lastItem = command;
        r.lastVerdict = verdict;
        r.verdictAt = now;
        if (verdict == PLENKOR_LIVE_FAILED) {
          ++r.failedItems;
          r.lastFailed = command;
        }
      }
    }
    // The forwarder sends it with its next round; this only wakes it.
    plenkor::LineRowStored();
    return 0;
  } catch (...) {
    return -1;
  }
}
