// The plug-in's outcome records as the station hears them: one per
// AT_MMI_TEST call, through the observer the station registers. The station
// learns an item's result, the set-up's and the port's failures and the
// handset's serial number from them, never from the texts meant for people.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "exports/zv_exports.h"

namespace zvstation {

// One record, copied out of the plug-in's; texts GBK.
struct ItemRecord {
  int stage = ZV_STAGE_RESULT;
  int code = 0;
  int kind = -1;
  int run = 0;
  std::string command, name, message, time, text, serial;
  bool serialCut = false;  // the serial number was longer than the record holds
  // The evidence (records of version 2 on; an older plug-in's have none).
  int replyVerdict = ZV_REPLY_NONE;
  int answer = 0;
  std::string request, reply, question, picture;

  bool ShowsResult() const { return stage == ZV_STAGE_RESULT; }
  // The run's link or the controller's port failed on this item.
  bool PortSuspect() const { return ZvIsLinkFailure(code) || code == ZV_RESULT_PORT_SWITCH_FAIL; }
  // What the verdict rests on, one line of GBK text; "" when the record says nothing.
  std::string EvidenceText() const;
};

// The records since the last Take().
class OutcomeLog {
 public:
  // Called on the plug-in's thread with each record as it comes, before the
  // item's result line; it may hold that thread for good.
  std::function<void(const ItemRecord&)> onRecord;

  std::vector<ItemRecord> Take();

  // The observer to register with the plug-in; `context` is the log.
  static void ZV_CALL OnOutcome(void* context, const ZvOutcome* outcome);

 private:
  std::mutex mu_;
  std::vector<ItemRecord> records_;
};

}  // namespace zvstation
