// The simulated fixture as a whole, independent of the line it is served on:
// the controller and the handset, each line routed to one of them, and the
// record of everything they received. An adapter assembles lines from the
// bytes on its transport, picks the path, and sends the reply bytes after
// their delay: mem_fixture.h on in-memory ports, a pseudo-terminal peer for
// zv-sim.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fixture_model.h"
#include "handset_model.h"
#include "sim_profile.h"

namespace zvsim {

// One received line, where it went, when, and what was answered.
struct Exchange {
  Path path;
  std::string line;  // without CR LF
  uint32_t tick;     // the station's tick count when the line was complete
  Reply reply;
};

// Where a line belongs by its text alone, for a transport on which RTS cannot
// be seen (a pseudo-terminal): fixture requests ("HW@..." and "INVALID_CMD")
// to the controller, everything else to the handset.
Path RouteByContent(const std::string& line);

class Simulator {
 public:
  explicit Simulator(Profile profile = Profile());
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The answer of the device at `path` to one line, received at `tick`.
  Reply Handle(const std::string& line, Path path, uint32_t tick);

  const Profile& profile() const { return profile_; }
  std::vector<Exchange> Log() const;
  std::vector<std::string> Lines(Path path) const;  // what that device received, in order
  std::string HandsetRecord() const;                 // the serial record the phone now holds
  // Another handset in the fixture, holding `record` (the rest of the profile
  // stays).
  void SetHandsetRecord(std::string record);
  // The next requests of `key` at `path` get these replies in turn, before the
  // profile's verdicts; `key` is as in the profile (the controller's command
  // word; the handset's line, or its line up to the first double quote).
  void Script(Path path, const std::string& key, const Verdicts& replies);
  size_t Scripted(Path path, const std::string& key) const;  // replies not yet used
  std::vector<std::string> RecordWrites() const;     // every record written to the phone
  // What the controller and the handset have switched on and not off again
  // ("keypad-light", "three-colour-light", "motor", ...; handset_model.h).
  std::set<std::string> SwitchedOn() const;
  int PhotosTaken() const;
  // The handset's file system as it is now (a copy).
  SimFileSystem Files() const;
  void ClearLog();

 private:
  const Profile profile_;
  mutable std::mutex mu_;  // a pseudo-terminal adapter answers on its own thread
  FixtureModel controller_;
  HandsetModel handset_;
  std::vector<Exchange> log_;
};

}  // namespace zvsim
