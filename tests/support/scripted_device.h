// A device for in-memory ports that answers whole command lines from a
// script: each command gets its reply pieces at their own virtual delays.
// For the tests of the line's own layer (command transactions, handset file
// commands, reply parsing); tests through the exports use the simulated
// fixture (simulator/mem_fixture.h).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/virtual_io.h"

namespace zvtest {

struct Piece {
  std::string bytes;
  uint32_t delayMs;  // after the command line was written
};

class ScriptedDevice : public plat::MemDevice {
 public:
  void Answer(const std::string& command, std::vector<Piece> pieces) {
    script_[command] = std::move(pieces);
  }
  void OnWrite(plat::MemLine& line, const std::string& bytes) override {
    pending_ += bytes;
    size_t end;
    while ((end = pending_.find("\r\n")) != std::string::npos) {
      std::string command = pending_.substr(0, end);
      pending_.erase(0, end + 2);
      lines_.push_back(command);
      auto it = script_.find(command);
      if (it == script_.end()) continue;
      for (const Piece& p : it->second) line.Send(p.bytes, p.delayMs);
    }
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::map<std::string, std::vector<Piece>> script_;
  std::string pending_;
  std::vector<std::string> lines_;
};

}  // namespace zvtest
