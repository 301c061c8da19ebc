#include "dispatch/outcome.h"

#include <cstring>

#include "platform/platform.h"

namespace dispatch {
namespace {

// The layout is the same for every build that hands a record over: no
// pointers, no padding.
static_assert(sizeof(ZvOutcome) == 11 * sizeof(int) + ZV_OUTCOME_COMMAND_SIZE + ZV_OUTCOME_NAME_SIZE +
                                       ZV_OUTCOME_MESSAGE_SIZE + ZV_OUTCOME_TIME_SIZE + ZV_OUTCOME_TEXT_SIZE +
                                       ZV_OUTCOME_SERIAL_SIZE,
              "the outcome record's layout");

struct OutcomeState {
  ZvOutcomeObserver observer = nullptr;
  void* context = nullptr;
  int sequence = 0;
  int run = 0;
  std::string serial;
};

OutcomeState outcomes;

}  // namespace

void SetOutcomeObserver(ZvOutcomeObserver observer, void* context) {
  outcomes.observer = observer;
  outcomes.context = observer ? context : nullptr;
}

void BeginOutcomeRun() {
  ++outcomes.run;
  outcomes.serial.clear();
}

void SetOutcomeSerial(const std::string& serialNumber) { outcomes.serial = serialNumber; }

bool CopyGbkField(const std::string& text, char* dest, size_t size) {
  if (size == 0) return text.empty();
  size_t used = 0;
  while (used < text.size()) {
    size_t step = plat::GbkCharBytes(text.data() + used, text.size() - used);
    if (used + step > size - 1) break;
    used += step;
  }
  std::memcpy(dest, text.data(), used);
  dest[used] = '\0';
  return used == text.size();
}

void PublishOutcome(const ItemOutcome& outcome, int window) {
  ++outcomes.sequence;
  if (!outcomes.observer) return;
  ZvOutcome record;
  std::memset(&record, 0, sizeof record);
  record.size = static_cast<int>(sizeof record);
  record.version = ZV_OUTCOME_VERSION;
  record.sequence = outcomes.sequence;
  record.run = outcomes.run;
  record.stage = outcome.stage;
  record.code = outcome.code;
  record.kind = outcome.kind;
  record.window = window;
  record.elapsed_ms = static_cast<int>(outcome.elapsedMs);
  CopyGbkField(outcome.command, record.command, sizeof record.command);
  CopyGbkField(outcome.name, record.name, sizeof record.name);
  CopyGbkField(outcome.message, record.message, sizeof record.message);
  CopyGbkField(outcome.time, record.time, sizeof record.time);
  record.text_cut = CopyGbkField(outcome.text, record.text, sizeof record.text) ? 0 : 1;
  record.serial_cut = CopyGbkField(outcomes.serial, record.serial, sizeof record.serial) ? 0 : 1;
  outcomes.observer(outcomes.context, &record);
}

void ResetOutcomes() { outcomes = OutcomeState(); }

}  // namespace dispatch
