/*
 * Copies each outcome record the plug-in hands over into an ItemRecord that owns its text, shows
 * it to the onRecord listener and then queues it until Take() empties the queue. OnOutcome and
 * Take() share records_ under mu_. onRecord is read without that lock, so set it before the
 * observer is registered. EvidenceText works on a finished record alone and takes no lock.
 */
#include "outcome_log.h"

#include <cstddef>
#include <cstring>

namespace zvstation {
namespace {

// A field of the record: its bytes up to the NUL, never beyond the array.
template <size_t N>
std::string Field(const char (&text)[N]) {
  // An array filled to its last byte has no NUL: four bytes "ABCD" in a char[4] give all 4
  // characters, while "AB" gives 2.
  const void* end = std::memchr(text, '\0', N);
  return std::string(text, end ? static_cast<const char*>(end) - text : N);
}

const char* VerdictWord(int verdict) {
  switch (verdict) {
    case ZV_REPLY_PASSED: return "passed";
    case ZV_REPLY_FAILED: return "failed";
    case ZV_REPLY_TIMED_OUT: return "timed out";
    case ZV_REPLY_NOT_SENT: return "not sent";
    default: return "unknown";
  }
}

const char* AnswerWord(int answer) {
  switch (answer) {
    case 1: return "yes";
    case 2: return "no";
    case 3: return "closed";
    default: return "unknown";
  }
}

}  // namespace

std::string ItemRecord::EvidenceText() const {
  std::string out;
  auto part = [&out](const std::string& text) { out += (out.empty() ? "" : "; ") + text; };
  if (replyVerdict != ZV_REPLY_NONE)
    part(std::string("request ") + request + " " + VerdictWord(replyVerdict) + ", reply \"" + reply + "\"");
  // 0 stands for no answer. Any other number is printed beside its word, so a value AnswerWord
  // does not know can still be read.
  if (answer != 0) {
    std::string asked = std::string("operator answered ") + std::to_string(answer) + " (" + AnswerWord(answer) + ")";
    if (!question.empty()) asked += " to \"" + question + "\"";
    part(asked);
  }
  if (!picture.empty()) part("picture " + picture);
  return out;
}

std::vector<ItemRecord> OutcomeLog::Take() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<ItemRecord> r;
  // The swap leaves records_ empty, so each record is handed out once, and the lock is held for no
  // copying.
  r.swap(records_);
  return r;
}

void ZV_CALL OutcomeLog::OnOutcome(void* context, const ZvOutcome* outcome) {
  // A record of another layout than ours is not read: nothing is believed
  // of it, and the item counts as having said nothing.
  if (!context || !outcome || outcome->version < 1 || outcome->version > ZV_OUTCOME_VERSION) return;
  const bool evidence = outcome->version >= 2;
  // The size is checked before any field past the header is read: a version 1 record needs
  // ZV_OUTCOME_V1_SIZE bytes, a later one the whole struct. A shorter record is dropped.
  if (outcome->size < (evidence ? static_cast<int>(sizeof(ZvOutcome)) : ZV_OUTCOME_V1_SIZE)) return;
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
  if (evidence) {
    r.replyVerdict = outcome->reply_verdict;
    r.answer = outcome->answer;
    r.request = Field(outcome->request);
    r.reply = Field(outcome->reply);
    r.question = Field(outcome->question);
    r.picture = Field(outcome->picture);
  }
  OutcomeLog* log = static_cast<OutcomeLog*>(context);
  // Called before mu_ is taken, so a listener that blocks does not block Take() as well. The
  // record is queued only once the listener returns.
  if (log->onRecord) log->onRecord(r);
  std::lock_guard<std::mutex> lock(log->mu_);
  log->records_.push_back(std::move(r));
}

}  // namespace zvstation
