// The simulated fixture served on a pseudo-terminal, with handsets that come
// and go as on a production line: each new handset gets a serial record of
// its own, a handset whose run ended failed comes back for its retest, and
// the station's lines are routed by their text (RTS cannot be seen through a
// pseudo-terminal). zv-sim serves it to another process; zv-station embeds it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pty_peer.h"
#include "sim_core.h"

namespace zvsim {

// One kind of handset the line is loaded with: a profile, and the name it is
// known by in notes (usually its file).
struct HandsetKind {
  std::string name;
  Profile profile;
};

// `base` with its serial number (the first word) advanced by `ordinal`: the
// trailing digits count up in their own width ("ZV00000001 X", 2 gives
// "ZV00000003 X"); a number without digits gets the count appended.
std::string SerialRecordFor(const std::string& base, unsigned ordinal);

// Everything a device received and answered, with the handset it went to
// (1 for the first).
struct LineExchange {
  unsigned handset;
  Exchange exchange;
};

// The handsets in turn, without any transport: one call per received line.
// A handset is in the fixture from the first line after the previous one
// left; it leaves at the first "HW@INIT" after its serial record was written
// back (its run ended), and comes back for `retests` more runs when that
// record carries the fail mark "N".
class HandsetLine {
 public:
  // Called on the serving thread: a note when a handset comes or comes
  // back, and every exchange as it happens. Nothing is stored here, so a
  // line that serves for days does not grow.
  struct Observer {
    std::function<void(const std::string& note)> note;
    std::function<void(const LineExchange& exchange)> exchange;
  };

  HandsetLine(std::vector<HandsetKind> kinds, int retests, Observer observer = {});

  Reply Handle(const std::string& line, uint32_t tick);

  unsigned handset() const;  // 1 for the first (also before the first line)
  // Calls `look` with the handset in the fixture now (placing the first one
  // when no line has come yet), under the line's lock: what an operator at
  // the station sees.
  void Look(const std::function<void(unsigned handset, const Simulator& sim)>& look);

 private:
  void Place(unsigned ordinal);

  std::vector<HandsetKind> kinds_;
  const int retests_;
  Observer observer_;
  mutable std::mutex mu_;
  unsigned ordinal_ = 0;  // 0-based
  int retestsDone_ = 0;
  size_t writesAtPlacement_ = 0;
  std::unique_ptr<Simulator> sim_;
};

// HandsetLine on a pseudo-terminal, answering with each reply's delay.
class PtySimulator {
 public:
  PtySimulator(std::vector<HandsetKind> kinds, int retests, HandsetLine::Observer observer = {});

  bool ok() const { return peer_->ok(); }
  const std::string& slavePath() const { return peer_->slavePath(); }
  void PaceAt(int baud) { peer_->PaceAt(baud); }
  const HandsetLine& line() const { return line_; }
  HandsetLine& line() { return line_; }

 private:
  HandsetLine line_;
  uint64_t startMs_;
  std::unique_ptr<PtyPeer> peer_;  // last: its thread calls into line_
};

}  // namespace zvsim
