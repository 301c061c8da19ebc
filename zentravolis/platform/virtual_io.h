// What tests and the in-process simulator put under the plug-in: the virtual
// clock and in-memory serial ports. Nothing here is exported by the library.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32_types.h"

namespace plat {

// Virtual clock: Sleep(n) advances time by n ms at once, and in-memory
// devices answer at their own virtual times. The tick count starts at
// `startTick` so that wrap-around can be tested.
void UseVirtualClock(uint32_t startTick = 1000);
void UseRealClock();
bool VirtualClockActive();

class MemLine;

// The device end of an in-memory port. Callbacks run on the plug-in's thread,
// inside the call that caused them.
class MemDevice {
 public:
  virtual ~MemDevice() = default;
  virtual void OnWrite(MemLine& line, const std::string& bytes) = 0;
  virtual void OnPurge(MemLine&, DWORD /*flags*/) {}
  virtual void OnState(MemLine&, const DCB& /*dcb*/) {}
};

// One in-memory serial line: what the plug-in wrote, what it set, and the
// bytes queued for it to read at their virtual (or real) arrival ticks.
class MemLine {
 public:
  // Bytes that reach the plug-in's input queue `delayMs` after now.
  void Send(const std::string& bytes, uint32_t delayMs = 0);
  void SetDevice(MemDevice* device);
  // At most `n` bytes of each write are taken (a failing or stalled line).
  void SetWriteLimit(size_t n);
  // Every byte the plug-in has written, in order.
  std::string Written() const;
  void ClearWritten();
  std::vector<DWORD> Purges() const;
  std::vector<DCB> States() const;  // every DCB the plug-in set
  DCB State() const;
  bool RtsOn() const;  // RTS held on: the fixture's path to its controller
  bool IsOpen() const;
  size_t InputQueued() const;

  // Plug-in side, used by the platform layer.
  struct Side;
  std::shared_ptr<Side> side() const { return side_; }
  MemLine();

 private:
  std::shared_ptr<Side> side_;
};

// From now on \\.\COMn opens this line (until unregistered).
std::shared_ptr<MemLine> RegisterMemPort(int com);
void UnregisterMemPort(int com);
void ClearMemPorts();

// From now on GetModuleFileNameA for the host program (a null module)
// reports `path`, so that files kept beside the station's executable land in
// a test's folder; null or empty gives the real path back.
void SetHostExecutablePath(const char* path);

}  // namespace plat
