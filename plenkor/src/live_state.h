// The station's live row as the host library keeps it between the station's
// calls (PlenkorLiveItem) and the forwarder's sending.
#ifndef PLENKOR_LIVE_STATE_H
#define PLENKOR_LIVE_STATE_H

#include <chrono>
#include <string>

namespace plenkor {

struct LiveRow {
  using Clock = std::chrono::steady_clock;
  unsigned long long change = 0;  // counts the station's calls; 0: none yet
  int window = 0;
  long long run = 0;
  std::string serial, version;  // GBK
  std::string item;             // under way; "" between items
  Clock::time_point itemSince, handsetSince, verdictAt;
  std::string lastItem;  // the last item that ended, and how
  int lastVerdict = 0;   // PLENKOR_LIVE_PASSED or _FAILED; 0 before the first
  int failedItems = 0;   // of this handset
  std::string lastFailed;
};

// A copy of the row as it is now.
LiveRow LiveNow();

}  // namespace plenkor

#endif
