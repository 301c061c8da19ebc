/*
 * Serves a row of simulated handsets, one after another, to a station on a pseudo-terminal. Each
 * received line gets a tick and goes to the handset line, which routes it by its content and lets
 * the current simulator answer. Record writes tell when a run has ended: the next HW@INIT then
 * brings a retest or the next handset. One mutex guards this state, since lines arrive on the
 * peer's serving thread while others may look at it.
 */
#include "pty_simulator.h"

#include <chrono>
#include <cstdio>

namespace zvsim {
namespace {

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The run end writes the record back with its pass or fail mark at byte 58.
constexpr size_t kMarkAt = 58;

}  // namespace

// Only the digits ending the first word are counted up, keeping their width: AB0099 X with ordinal
// 1 becomes AB0100 X. A word without such digits gets ordinal + 1 appended, so AB becomes AB2.
std::string SerialRecordFor(const std::string& base, unsigned ordinal) {
  if (ordinal == 0 || base.empty()) return base;
  size_t wordEnd = base.find(' ');
  if (wordEnd == std::string::npos) wordEnd = base.size();
  size_t digits = wordEnd;
  while (digits > 0 && base[digits - 1] >= '0' && base[digits - 1] <= '9') --digits;
  std::string head = base.substr(0, digits);
  std::string number = base.substr(digits, wordEnd - digits);
  std::string tail = base.substr(wordEnd);
  if (number.empty()) return head + std::to_string(ordinal + 1) + tail;
  // Long digit runs are counted on their last 18 digits, which fit 64 bits.
  size_t keep = number.size() > 18 ? number.size() - 18 : 0;
  unsigned long long value = std::stoull(number.substr(keep)) + ordinal;
  std::string counted = std::to_string(value);
  size_t width = number.size() - keep;
  if (counted.size() < width) counted.insert(0, width - counted.size(), '0');
  return head + number.substr(0, keep) + counted + tail;
}

HandsetLine::HandsetLine(std::vector<HandsetKind> kinds, int retests, Observer observer)
    : kinds_(std::move(kinds)), retests_(retests), observer_(std::move(observer)) {
  if (kinds_.empty()) kinds_.push_back({"built-in profile", Profile()});
}

// Builds a new simulator, so the write count starts again at 0. Kinds repeat in turn: with three
// kinds, ordinal 4 takes index 1.
void HandsetLine::Place(unsigned ordinal) {
  ordinal_ = ordinal;
  retestsDone_ = 0;
  writesAtPlacement_ = 0;
  const HandsetKind& kind = kinds_[ordinal % kinds_.size()];
  Profile p = kind.profile;
  p.serialRecord = SerialRecordFor(p.serialRecord, ordinal);
  sim_ = std::make_unique<Simulator>(p);
  if (observer_.note)
    observer_.note("handset " + std::to_string(ordinal + 1) + " placed: serial record \"" + p.serialRecord +
          "\" (" + kind.name + ")");
}

Reply HandsetLine::Handle(const std::string& line, uint32_t tick) {
  std::lock_guard<std::mutex> lock(mu_);
  // The first handset is placed with the first line, so that its note
  // follows whatever the program says when it starts serving.
  if (!sim_) Place(0);
  Path path = RouteByContent(line);
  if (path == Path::Controller && line.compare(0, 7, "HW@INIT") == 0 &&
      (line.size() == 7 || line[7] == ' ')) {
    std::vector<std::string> writes = sim_->RecordWrites();
    // An HW@INIT without a new write since placement keeps the same handset, so a run that stopped
    // early can start again on it.
    if (writes.size() > writesAtPlacement_) {
      const std::string& last = writes.back();
      bool failed = last.size() > kMarkAt && last[kMarkAt] == 'N';
      if (failed && retestsDone_ < retests_) {
        ++retestsDone_;
        writesAtPlacement_ = writes.size();
        if (observer_.note)
          observer_.note("handset " + std::to_string(ordinal_ + 1) + " is back for its retest");
      } else {
        Place(ordinal_ + 1);
      }
    }
  }
  Reply reply = sim_->Handle(line, path, tick);
  sim_->ClearLog();  // the observer has the exchange; the record writes are kept apart
  // The observer runs with the mutex held and must not call Look, handset or Handle, which would
  // lock it again.
  if (observer_.exchange) observer_.exchange({ordinal_ + 1, {path, line, tick, reply}});
  return reply;
}

void HandsetLine::Look(const std::function<void(unsigned handset, const Simulator& sim)>& look) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!sim_) Place(0);
  look(ordinal_ + 1, *sim_);
}

unsigned HandsetLine::handset() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ordinal_ + 1;
}

PtySimulator::PtySimulator(std::vector<HandsetKind> kinds, int retests,
                           HandsetLine::Observer observer)
    : line_(std::move(kinds), retests, std::move(observer)), startMs_(NowMs()) {
  // Created last, because its serving thread may call into line_ and use startMs_ at once.
  peer_ = std::make_unique<PtyPeer>(PtyPeer::TimedReplyFn([this](const std::string& text) {
    return line_.Handle(text, static_cast<uint32_t>(NowMs() - startMs_));
  }));
}

}  // namespace zvsim
