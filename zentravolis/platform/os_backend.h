// Private to the platform layer: what each operating system's back end
// supplies to the shared comm dispatch.
#pragma once

#include "comm_port.h"

namespace plat {
namespace detail {

// Opens a serial device that is not an in-memory port.
HANDLE OpenNativeDevice(const char* name, DWORD access, DWORD share, void* security,
                        DWORD disposition, DWORD flags, HANDLE tmpl);
// Default line settings of COMn, for a port that is not in memory.
BOOL NativeDefaultConfig(int com, const char* name, COMMCONFIG* cc, DWORD* size, bool set);

}  // namespace detail
}  // namespace plat
