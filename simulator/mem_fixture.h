// The simulated fixture on an in-memory port: the station opens \\.\COMn and
// talks to it through the real comm calls, on the virtual clock or the real
// one. What the station writes while RTS is held on reaches the controller,
// what it writes while RTS is held off reaches the handset, exactly as the
// fixture's switch routes the line: a command sent on the wrong path reaches
// the wrong device and gets that device's answer.
#pragma once

#include <memory>
#include <string>

#include "platform/virtual_io.h"
#include "sim_core.h"

namespace zvsim {

class MemFixture : public plat::MemDevice {
 public:
  explicit MemFixture(Profile profile = Profile());
  ~MemFixture() override;
  MemFixture(const MemFixture&) = delete;
  MemFixture& operator=(const MemFixture&) = delete;

  // Registers COMn as an in-memory port served by this fixture.
  std::shared_ptr<plat::MemLine> Attach(int com);
  void Detach();

  Simulator& sim() { return sim_; }
  const Simulator& sim() const { return sim_; }
  const std::shared_ptr<plat::MemLine>& line() const { return line_; }
  std::vector<std::string> Lines(Path path) const { return sim_.Lines(path); }
  std::string HandsetRecord() const { return sim_.HandsetRecord(); }

  void OnWrite(plat::MemLine& line, const std::string& bytes) override;

 private:
  // The devices collect bytes until CR LF; a line that never ends is dropped
  // when it outgrows this, as a device's line buffer overruns.
  static constexpr size_t kMaxLine = 16384;

  Simulator sim_;
  std::shared_ptr<plat::MemLine> line_;
  std::string pending_[2];  // per path: bytes of the line not yet complete
};

}  // namespace zvsim
