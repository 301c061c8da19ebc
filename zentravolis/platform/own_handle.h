// Private to the platform layer: handles the layer makes itself (in-memory
// ports everywhere; on Linux also serial devices, events and modules).
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32_types.h"

namespace plat {
namespace detail {

class OwnHandle {
 public:
  OwnHandle();  // registers itself
  virtual ~OwnHandle();
  OwnHandle(const OwnHandle&) = delete;
  OwnHandle& operator=(const OwnHandle&) = delete;
  HANDLE AsHandle() { return static_cast<HANDLE>(this); }
};

// The object behind h when the layer made it, else null (a native handle, a
// closed one, or garbage: only the address is compared).
OwnHandle* FindOwn(HANDLE h);
template <typename T>
T* FindOwnAs(HANDLE h) {
  return dynamic_cast<T*>(FindOwn(h));
}

void SetLastErr(DWORD e);
uint64_t NowMs64();  // the clock behind GetTickCount, 64 bits wide

// Signals an event handle (ours on Linux, a kernel event on Windows).
bool SignalEvent(HANDLE h);
// True and consumed when the event is signalled; never waits.
bool TakeEvent(HANDLE h);
// Waits for an event with no in-memory or virtual-time source behind it.
DWORD NativeWait(HANDLE h, DWORD ms);

}  // namespace detail
}  // namespace plat
