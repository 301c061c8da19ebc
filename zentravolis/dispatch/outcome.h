// The outcome record: what one AT_MMI_TEST call came to, handed to the
// host's observer (the OutcomeSetObserver export) in the layout of
// platform/zv_station.h. The dispatcher fills an ItemOutcome; the result
// line, the upload and the record are all made from it.
#pragma once

#include <string>

#include "kinds/item_contract.h"
#include "platform/zv_station.h"

namespace dispatch {

struct ItemOutcome {
  ZvOutcomeStage stage = ZV_STAGE_RESULT;
  int code = 0;
  int kind = -1;             // the test id; -1 while no command is known
  std::string command;       // TestCMD as given
  std::string name;          // the kind's display name
  std::string message;       // the result column; empty without a result line
  std::string time;          // the time column; empty without a result line
  std::string text;          // the description column, else what the plug-in said
  unsigned int elapsedMs = 0;
  kinds::ItemEvidence evidence;  // what the item gave back; empty for other stages
};

// From now on every record goes to `observer` (null: to nobody).
void SetOutcomeObserver(ZvOutcomeObserver observer, void* context);

// A session start item begins: a new run, whose serial number is not known yet.
void BeginOutcomeRun();
// The session start passed with this serial number.
void SetOutcomeSerial(const std::string& serialNumber);

// Builds the record of `outcome` and hands it to the observer, if any.
void PublishOutcome(const ItemOutcome& outcome, int window);

// The observer and the counts as at load.
void ResetOutcomes();

// Copies `text` into `dest` of `size` bytes, cut at a whole GBK character
// and always ended by a NUL; false when it was cut.
bool CopyGbkField(const std::string& text, char* dest, size_t size);

// A device's bytes as a text fit to show and store: CR, LF and tab as \r,
// \n and \t, every other control byte and every byte that starts no GBK
// character as \xNN; GBK characters kept.
std::string SafeDeviceText(const std::string& bytes);

}  // namespace dispatch
