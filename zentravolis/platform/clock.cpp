/*
 * Supplies the layer's millisecond time and its sleep, either from the steady clock or from a
 * counter that Sleep steps forward without blocking.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include "comm_port.h"
#include "platform.h"
#include "virtual_io.h"

namespace plat {
namespace {

std::atomic<bool> virtualOn{false};
std::atomic<uint64_t> virtualNow{0};

uint64_t RealMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

namespace detail {
uint64_t NowMs64() { return virtualOn ? virtualNow.load() : RealMs(); }
}  // namespace detail

void UseVirtualClock(uint32_t startTick) {
  // Set before the switch, so a reader going from real to virtual time finds the new start value.
  virtualNow = startTick;
  virtualOn = true;
}
void UseRealClock() { virtualOn = false; }
bool VirtualClockActive() { return virtualOn; }

// Keeps the low 32 bits, so the tick wraps to 0 after 4294967295 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(detail::NowMs64()); }

void Sleep(DWORD ms) {
  if (virtualOn) {
    virtualNow += ms;
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace plat
