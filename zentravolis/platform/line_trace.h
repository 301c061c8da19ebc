// A trace of every byte the plug-in's serial handles carry, for bringing up
// a fixture: which port, written or read, the serial path RTS selects, and
// the tick. It only copies what passes; no wait of the plug-in changes.
#pragma once

#include "win32_types.h"
#include "zv_api.h"

namespace plat {

// direction: 0 written, 1 read. path: 1 the fixture controller (RTS held
// on), 0 the handset (RTS held off). Called on the plug-in's thread, inside
// the read or write; keep it short.
using LineTraceFn = ZvLineTraceCallback;

// Null stops the trace.
void SetLineTrace(LineTraceFn fn, void* context);

namespace detail {
// Kept by the comm calls, for every backend (termios, in-memory, Win32).
void TraceOpened(HANDLE h, int com);
void TraceClosed(HANDLE h);
void TraceState(HANDLE h, const DCB* dcb);
void TraceBytes(HANDLE h, bool written, const void* bytes, DWORD n);
}  // namespace detail

}  // namespace plat
