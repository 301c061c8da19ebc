// Private to the platform layer: handles the layer makes itself (in-memory
// ports everywhere; on Linux also serial devices, events and modules).
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32_types.h"

namespace plat {
namespace detail {

// What a handle is, so that finding one as a port (every read and write of
// the line) compares a tag instead of walking type information.
enum class HandleKind { Port, Event, Module };

class OwnHandle {
 public:
  explicit OwnHandle(HandleKind kind);  // registers itself
  virtual ~OwnHandle();
  OwnHandle(const OwnHandle&) = delete;
  OwnHandle& operator=(const OwnHandle&) = delete;
  HANDLE AsHandle() { return static_cast<HANDLE>(this); }
  HandleKind Kind() const { return kind_; }

 private:
  const HandleKind kind_;
};

// The object behind h when the layer made it, else null (a native handle, a
// closed one, or garbage: only the address is compared).
OwnHandle* FindOwn(HANDLE h);
// T names its kind as T::kKind.
template <typename T>
T* FindOwnAs(HANDLE h) {
  OwnHandle* own = FindOwn(h);
  return own != nullptr && own->Kind() == T::kKind ? static_cast<T*>(own) : nullptr;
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
