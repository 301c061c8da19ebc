// The embedded simulator: the fixture controller and handsets of the given
// profiles, served on a pseudo-terminal inside the station (Linux).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "sim_operator.h"

namespace zvsim {
class PtySimulator;
}

namespace zvstation {

class Console;

// The simulated devices' share of the floor, gathered on the simulator's
// thread: a reply that comes d ms after its request is seen at the first
// 100 ms poll after d. (A pseudo-terminal has no line speed: bytes cost
// time only when the simulator paces them at the port's baud rate.)
struct DeviceTime {
  std::atomic<long long> extraPollMs{0};
};

class EmbeddedSimulator {
 public:
  EmbeddedSimulator();
  ~EmbeddedSimulator();
  EmbeddedSimulator(const EmbeddedSimulator&) = delete;
  EmbeddedSimulator& operator=(const EmbeddedSimulator&) = delete;

  // Starts serving; false with `status` (2: a bad profile, 3: no
  // pseudo-terminal or no simulator on this system) and one line in `error`.
  // `pacedBaud` > 0: replies leave at that line speed.
  bool Start(const std::vector<std::string>& profiles, int retests, int pacedBaud, bool verbose, Console* console,
             int& status, std::string& error);
  // The device the controller port opens.
  const std::string& devicePath() const { return path_; }
  // "profiles a, b, 1 retest" for the station's opening lines.
  const std::string& description() const { return description_; }
  long long extraPollMs() const { return time_.extraPollMs; }
  // What the simulated operator sees: the handset in the fixture now, what
  // it has switched on, and its profile's answers. Null without devices.
  zvsim::SimOperator::Look OperatorLook();

 private:
  DeviceTime time_;
  std::string path_, description_;
#ifndef _WIN32
  std::unique_ptr<zvsim::PtySimulator> sim_;
#endif
};

}  // namespace zvstation
