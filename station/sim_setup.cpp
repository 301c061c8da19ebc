/*
 * Serves simulated handsets on a pseudo-terminal, so that the station can open it like a real
 * port. Start loads the profiles, hooks an observer to the line and then creates the simulator;
 * the device path and description are set only once that has worked. From then on the observer
 * adds each reply's cost to the shared poll time and, when verbose, prints the exchange. On
 * Windows Start always fails and OperatorLook returns null.
 */
#include "sim_setup.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "console.h"
#include "floor_accounting.h"
#include "text_codec.h"

#ifndef _WIN32
#include "pty_simulator.h"
#include "sim_profile.h"
#endif

namespace zvstation {

EmbeddedSimulator::EmbeddedSimulator() = default;
// Defined here and not in the header, where PtySimulator is incomplete and unique_ptr could not
// delete it.
EmbeddedSimulator::~EmbeddedSimulator() = default;

#ifdef _WIN32
zvsim::SimOperator::Look EmbeddedSimulator::OperatorLook() { return nullptr; }

bool EmbeddedSimulator::Start(const std::vector<std::string>&, int, int, bool, Console*, int& status,
                              std::string& error) {
  status = 2;
  error = "the embedded simulator needs pseudo-terminals (Linux); serve the fixture with "
          "zv-sim on Linux and link the COM port to it";
  return false;
}
#else
zvsim::SimOperator::Look EmbeddedSimulator::OperatorLook() {
  if (!sim_) return nullptr;
  // The returned function keeps this bare pointer, so it must not be called once the simulator is
  // gone.
  zvsim::HandsetLine* line = &sim_->line();
  return [line](zvsim::SimOperator::Sight& sight) {
    line->Look([&sight](unsigned handset, const zvsim::Simulator& sim) {
      sight.handset = handset;
      sight.switchedOn = sim.SwitchedOn();
      sight.script = sim.profile().operatorAnswers;
    });
  };
}

namespace {
std::string Shown(const std::string& gbk) { return EncodeUtf8(Printable(DecodeGbk(gbk))); }
}  // namespace

bool EmbeddedSimulator::Start(const std::vector<std::string>& profiles, int retests, int pacedBaud, bool verbose,
                              Console* console, int& status, std::string& error) {
  std::vector<zvsim::HandsetKind> kinds;
  for (const std::string& f : profiles) {
    zvsim::HandsetKind kind{std::filesystem::path(f).filename().string(), zvsim::Profile()};
    if (!zvsim::LoadProfileFile(f, kind.profile, error)) {
      status = 2;
      return false;
    }
    // Reached only by a profile that loaded: the first bad one ends Start before a simulator
    // exists.
    kinds.push_back(std::move(kind));
  }
  zvsim::HandsetLine::Observer observer;
  // The observer runs on the simulator's thread. time_ is declared before sim_ and so outlives it;
  // the console must do so by the caller's care.
  DeviceTime* dt = &time_;
  observer.exchange = [dt, console, verbose, pacedBaud](const zvsim::LineExchange& e) {
    const zvsim::Reply& r = e.exchange.reply;
    // A silent exchange adds nothing. A dripped reply passes baud 0, so its bytes are not charged
    // at the line speed.
    if (!r.silent)
      dt->extraPollMs += ReplyPollsMs(r.delayMs, static_cast<long long>(r.bytes.size()), r.dripMs ? 0 : pacedBaud);
    if (verbose) {
      std::string answer = r.silent ? "(silent)" : Shown(r.bytes);
      if (!r.silent && r.delayMs) answer += " (after " + std::to_string(r.delayMs) + " ms)";
      console->Line(std::string("  sim| h") + std::to_string(e.handset) + " " + zvsim::PathName(e.exchange.path) +
                    ": " + Shown(e.exchange.line) + "  ->  " + answer);
    }
  };
  if (verbose) observer.note = [console](const std::string& note) { console->Line("  sim| " + Shown(note)); };
  // Gathered now because the kinds are moved into the simulator below.
  std::string names;
  for (const zvsim::HandsetKind& k : kinds) names += (names.empty() ? "" : ", ") + k.name;
  sim_ = std::make_unique<zvsim::PtySimulator>(std::move(kinds), retests, observer);
  if (!sim_->ok()) {
    status = 3;
    error = std::string("cannot make a pseudo-terminal for the simulator: ") + std::strerror(errno);
    return false;
  }
  sim_->PaceAt(pacedBaud);
  path_ = sim_->slavePath();
  // Files x/a and x/b with 1 retest at 9600 baud give "profiles a, b, 1 retest, replies paced at
  // 9600 baud".
  description_ = (names.empty() ? "default handsets" : "profiles " + names) + ", " + std::to_string(retests) +
                 (retests == 1 ? " retest" : " retests") +
                 (pacedBaud > 0 ? ", replies paced at " + std::to_string(pacedBaud) + " baud" : std::string());
  return true;
}
#endif

}  // namespace zvstation
