/*
 * Turns an ItemOutcome into the fixed-layout ZvOutcome record and passes it to the one registered
 * observer. The run number and serial live in process-wide state between calls, and PublishOutcome
 * stamps whatever it finds there. BeginOutcomeRun has to come before SetOutcomeSerial, because it
 * clears the serial. Device bytes pass through SafeDeviceText before CopyGbkField, so a field's
 * size limit applies to the escaped, longer text.
 */
#include "dispatch/outcome.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace dispatch {
namespace {

// The layout is the same for every build that hands a record over: no
// pointers, no padding.
static_assert(offsetof(ZvOutcome, reply_verdict) == ZV_OUTCOME_V1_SIZE, "version 1 ends at the serial number");
// The three ints are the verdict, the answer and the cut flag; a field added or resized without
// its constant stops the build here.
static_assert(sizeof(ZvOutcome) == ZV_OUTCOME_V1_SIZE + 3 * sizeof(int) + ZV_OUTCOME_REQUEST_SIZE +
                                       ZV_OUTCOME_REPLY_SIZE + ZV_OUTCOME_QUESTION_SIZE + ZV_OUTCOME_PICTURE_SIZE,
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
  // Without an observer the context is dropped too, so no stale pointer is kept; the counts run
  // on.
  outcomes.context = observer ? context : nullptr;
}

void BeginOutcomeRun() {
  ++outcomes.run;
  // Records published before the new serial is known carry an empty one, not the previous
  // handset's.
  outcomes.serial.clear();
}

void SetOutcomeSerial(const std::string& serialNumber) { outcomes.serial = serialNumber; }

bool CopyGbkField(const std::string& text, char* dest, size_t size) {
  // With no room even for the NUL, size - 1 below would wrap around to a huge limit.
  if (size == 0) return text.empty();
  size_t used = 0;
  while (used < text.size()) {
    size_t step = plat::GbkCharBytes(text.data() + used, text.size() - used);
    // One byte stays reserved for the NUL. With size 4, "ab" plus a two-byte character stops at
    // used = 2, since 2 + 2 > 3; the result is "ab" and false.
    if (used + step > size - 1) break;
    used += step;
  }
  std::memcpy(dest, text.data(), used);
  dest[used] = '\0';
  return used == text.size();
}

std::string SafeDeviceText(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    const size_t step = plat::GbkCharBytes(bytes.data() + i, bytes.size() - i);
    // Whole characters are tested first, because a GBK trail byte can have the value of a
    // backslash or a letter and must not be judged alone.
    if (step == 2) {
      out.append(bytes, i, 2);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      // Backslash, x, two digits and the NUL: byte 0x1B becomes \x1B, four characters for one.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
    i += step;
  }
  return out;
}

void PublishOutcome(const ItemOutcome& outcome, int window) {
  // Counted even when nobody listens, so an observer set later sees a first number above 1 if
  // outcomes came before it.
  ++outcomes.sequence;
  if (!outcomes.observer) return;
  ZvOutcome record;
  // Clears the unused tail of each text field, so no stack bytes reach the host.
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
  // A failed item rests on its last failing reply, when it had one.
  const kinds::ItemEvidence& evidence = outcome.evidence;
  const kinds::ItemEvidence::Exchange& exchange =
      outcome.code != ZV_RESULT_OK && evidence.failed.verdict != ZV_REPLY_NONE ? evidence.failed : evidence.last;
  record.reply_verdict = exchange.verdict;
  record.answer = evidence.answer;
  // Every field is copied, whole or cut; the record says whether any was cut.
  const bool requestWhole = CopyGbkField(SafeDeviceText(exchange.request), record.request, sizeof record.request);
  const bool replyWhole = CopyGbkField(SafeDeviceText(exchange.reply), record.reply, sizeof record.reply);
  const bool questionWhole = CopyGbkField(evidence.question, record.question, sizeof record.question);
  const bool pictureWhole =
      CopyGbkField(plat::NativePath(evidence.picture), record.picture, sizeof record.picture);
  const bool whole = requestWhole && replyWhole && questionWhole && pictureWhole;
  // A cut already noted in the exchange counts as well, even when all four copies here fit.
  record.evidence_cut = whole && !exchange.cut ? 0 : 1;
  // The record is a local variable: the pointer is good only during this call, and an observer
  // that needs the data later must copy it.
  outcomes.observer(outcomes.context, &record);
}

void ResetOutcomes() { outcomes = OutcomeState(); }

}  // namespace dispatch
