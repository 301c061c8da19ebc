#include "outcome_log.h"

#include <cstddef>
#include <cstring>

namespace zvstation {
namespace {

// A field of the record: its bytes up to the NUL, never beyond the array.
template <size_t N>
std::string Field(const char (&text)[N]) {
  const void* end = std::memchr(text, '\0', N);
  return std::string(text, end ? static_cast<const char*>(end) - text : N);
}

}  // namespace

std::vector<ItemRecord> OutcomeLog::Take() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<ItemRecord> r;
  r.swap(records_);
  return r;
}

void ZV_CALL OutcomeLog::OnOutcome(void* context, const ZvOutcome* outcome) {
  // A record of another layout than ours is not read: nothing is believed
  // of it, and the item counts as having said nothing.
  if (!context || !outcome || outcome->version != ZV_OUTCOME_VERSION ||
      outcome->size < static_cast<int>(sizeof(ZvOutcome)))
    return;
  ItemRecord r;
  r.stage = outcome->stage;
  r.code = outcome->code;
  r.kind = outcome->kind;
  r.run = outcome->run;
  r.command = Field(outcome->command);
  r.name = Field(outcome->name);
  r.message = Field(outcome->message);
  r.time = Field(outcome->time);
  r.text = Field(outcome->text);
  r.serial = Field(outcome->serial);
  r.serialCut = outcome->serial_cut != 0;
  OutcomeLog* log = static_cast<OutcomeLog*>(context);
  if (log->onRecord) log->onRecord(r);
  std::lock_guard<std::mutex> lock(log->mu_);
  log->records_.push_back(std::move(r));
}

}  // namespace zvstation
