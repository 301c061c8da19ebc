// The comm calls: the layer's own handles are served here, every other
// handle goes to the system (on Windows) or is refused (on Linux, where every
// valid handle is the layer's own).
#include <cstring>
#include <thread>

#include "line_trace.h"
#include "os_backend.h"
#include "platform.h"
#include "virtual_io.h"

#ifdef _WIN32
// The leading :: picks the system's function; without it the plat function of the same name would
// call itself. The macro holds the return, so nothing after it in a function runs.
#define NATIVE(call) return ::call
#else
// The call text is dropped unexpanded, and the enclosing function returns FALSE with the last
// error set.
#define NATIVE(call)                          \
  do {                                        \
    detail::SetLastErr(ERROR_INVALID_HANDLE); \
    return FALSE;                             \
  } while (0)
#endif

namespace plat {
using detail::CommPort;
using detail::FindPort;

HANDLE CreateFileA(const char* name, DWORD access, DWORD share, void* security,
                   DWORD disposition, DWORD flags, HANDLE tmpl) {
  // Cleared first because GetLastError on Windows prefers a nonzero layer error over the system's:
  // a stale one would hide why a native open failed.
  detail::SetLastErr(0);
  int com = detail::ComNumberFromName(name);
  if (com >= 0 && detail::HasMemPort(com)) {
    if (detail::IsMemPortBusy(com)) {  // no sharing, as on Windows
      detail::SetLastErr(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    CommPort* port = detail::OpenMemPort(com);
    // A null port is not an error here; the name is then tried as a native device.
    if (port) {
      detail::TraceOpened(port->AsHandle(), com);
      return port->AsHandle();
    }
  }
  HANDLE h = detail::OpenNativeDevice(name, access, share, security, disposition, flags, tmpl);
  // A failed open or a name that is no COM port (com is -1) can be passed as it is, since
  // TraceOpened ignores both.
  detail::TraceOpened(h, com);
  return h;
}

BOOL CloseHandle(HANDLE h) {
  // Dropped before the handle is closed: the system may give the same value to a new handle, which
  // would then be traced under the old port number.
  detail::TraceClosed(h);
  if (detail::OwnHandle* own = detail::FindOwn(h)) {
    // The destructors take the object out of the handle registry and, for a port, out of the
    // pending waits, so later lookups of this handle find nothing.
    delete own;
    return TRUE;
  }
  NATIVE(CloseHandle(h));
}

// Goes to the system's wait only when no port has an overlapped wait on this event and time is
// real. Otherwise nobody may be there to signal the event, so this loop polls the port itself and
// moves the time on.
DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  if (!detail::PendingPortFor(h) && !VirtualClockActive()) return detail::NativeWait(h, ms);
  // An in-memory or virtual-time source: step the clock and look again.
  uint64_t start = detail::NowMs64();
  for (;;) {
    if (detail::TakeEvent(h)) return WAIT_OBJECT_0;
    if (CommPort* p = detail::PendingPortFor(h)) {
      // PollPending signals the event when input has come, so the event is taken at once instead
      // of one step later.
      if (p->PollPending() && detail::TakeEvent(h)) return WAIT_OBJECT_0;
    }
    // Tested after the event, so a wait of 0 ms still looks once. With ms at 5 and only this loop
    // moving the virtual clock, it gives up after five steps of 1 ms.
    if (ms != INFINITE && detail::NowMs64() - start >= ms) return WAIT_TIMEOUT;
    Sleep(1);
    // Under the virtual clock Sleep only adds to a counter and returns, so without the yield this
    // loop could spin while the thread that is to deliver the input gets no turn.
    if (VirtualClockActive()) std::this_thread::yield();
  }
}

BOOL SetEvent(HANDLE h) { return detail::SignalEvent(h) ? TRUE : FALSE; }

BOOL ReadFile(HANDLE h, void* buf, DWORD n, DWORD* got, OVERLAPPED* ov) {
  if (CommPort* p = FindPort(h)) {
    DWORD k = 0;
    BOOL ok = p->Read(buf, n, &k);
    // Traces k, the count really read, and not n: after a timeout the rest of the buffer holds
    // nothing from the line.
    detail::TraceBytes(h, false, buf, k);
    if (got) *got = k;
    if (ov) {
      // The count is stored before the event is signalled, so a thread woken by the event finds it
      // through GetOverlappedResult.
      ov->InternalHigh = k;
      if (ov->hEvent) detail::SignalEvent(ov->hEvent);
    }
    return ok;
  }
#ifdef _WIN32
  BOOL ok = ::ReadFile(h, buf, n, reinterpret_cast<LPDWORD>(got), ov);
  // An overlapped read still in progress returns FALSE and is not traced, as its bytes are not in
  // the buffer yet.
  if (ok && got) detail::TraceBytes(h, false, buf, *got);
  return ok;
#else
  NATIVE(ReadFile(h, buf, n, reinterpret_cast<LPDWORD>(got), ov));
#endif
}

BOOL WriteFile(HANDLE h, const void* buf, DWORD n, DWORD* put, OVERLAPPED* ov) {
  if (CommPort* p = FindPort(h)) {
    DWORD k = 0;
    // A write cut short by its timeout still returns TRUE, so the caller has to compare the count
    // in put with n.
    BOOL ok = p->Write(buf, n, &k);
    detail::TraceBytes(h, true, buf, k);
    if (put) *put = k;
    if (ov) {
      ov->InternalHigh = k;
      if (ov->hEvent) detail::SignalEvent(ov->hEvent);
    }
    return ok;
  }
#ifdef _WIN32
  BOOL ok = ::WriteFile(h, buf, n, reinterpret_cast<LPDWORD>(put), ov);
  if (ok && put) detail::TraceBytes(h, true, buf, *put);
  return ok;
#else
  NATIVE(WriteFile(h, buf, n, reinterpret_cast<LPDWORD>(put), ov));
#endif
}

BOOL GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* transferred, BOOL wait) {
  (void)wait;
  if (FindPort(h)) {  // our transfers complete inside the call that starts them
    // InternalHigh was filled by ReadFile or WriteFile on the same OVERLAPPED. Without one there
    // is no count to give, and 0 is reported.
    if (transferred) *transferred = ov ? static_cast<DWORD>(ov->InternalHigh) : 0;
    return TRUE;
  }
  NATIVE(GetOverlappedResult(h, ov, reinterpret_cast<LPDWORD>(transferred), wait));
}

BOOL GetCommState(HANDLE h, DCB* dcb) {
  if (CommPort* p = FindPort(h)) return p->GetState(dcb);
  NATIVE(GetCommState(h, dcb));
}

BOOL SetCommState(HANDLE h, DCB* dcb) {
  // Placed ahead of the branch so that the RTS setting is followed for native handles as well as
  // for the layer's own.
  detail::TraceState(h, dcb);
  if (CommPort* p = FindPort(h)) return p->SetState(dcb);
  NATIVE(SetCommState(h, dcb));
}

BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS* t) {
  if (CommPort* p = FindPort(h)) return p->GetTimeouts(t);
  NATIVE(GetCommTimeouts(h, t));
}

BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* t) {
  if (CommPort* p = FindPort(h)) return p->SetTimeouts(t);
  NATIVE(SetCommTimeouts(h, t));
}

BOOL PurgeComm(HANDLE h, DWORD flags) {
  if (CommPort* p = FindPort(h)) return p->Purge(flags);
  NATIVE(PurgeComm(h, flags));
}

BOOL EscapeCommFunction(HANDLE h, DWORD func) {
  if (CommPort* p = FindPort(h)) return p->Escape(func);
  NATIVE(EscapeCommFunction(h, func));
}

BOOL SetCommBreak(HANDLE h) {
  // Break has no primitive of its own in a port; it travels as an Escape code, and ClearCommBreak
  // does the same with CLRBREAK.
  if (CommPort* p = FindPort(h)) return p->Escape(SETBREAK);
  NATIVE(SetCommBreak(h));
}

BOOL ClearCommBreak(HANDLE h) {
  if (CommPort* p = FindPort(h)) return p->Escape(CLRBREAK);
  NATIVE(ClearCommBreak(h));
}

BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) {
  if (CommPort* p = FindPort(h)) return p->ClearError(errors, stat);
  NATIVE(ClearCommError(h, reinterpret_cast<LPDWORD>(errors), stat));
}

BOOL TransmitCommChar(HANDLE h, char c) {
  if (CommPort* p = FindPort(h)) {
    DWORD put = 0;
    p->Write(&c, 1, &put);
    // Write reports TRUE even when the line took nothing, so the count decides: 1 gives TRUE, 0
    // gives FALSE.
    return put == 1;
  }
  NATIVE(TransmitCommChar(h, c));
}

BOOL GetCommConfig(HANDLE h, COMMCONFIG* cc, DWORD* size) {
  if (CommPort* p = FindPort(h)) {
    if (!cc || !size || *size < sizeof(COMMCONFIG)) {
      // The needed size is handed back with the failure, so a caller can ask with a size of 0 and
      // call again with a large enough buffer.
      if (size) *size = sizeof(COMMCONFIG);
      detail::SetLastErr(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::memset(cc, 0, sizeof *cc);
    cc->dwSize = sizeof(COMMCONFIG);
    cc->wVersion = 1;
    *size = sizeof(COMMCONFIG);
    // The port fills the DCB inside the structure, and its result becomes the result of the whole
    // call.
    return p->GetState(&cc->dcb);
  }
  NATIVE(GetCommConfig(h, cc, reinterpret_cast<LPDWORD>(size)));
}

BOOL SetCommConfig(HANDLE h, COMMCONFIG* cc, DWORD size) {
  if (CommPort* p = FindPort(h)) {
    if (!cc || size < sizeof(COMMCONFIG)) return FALSE;
    return p->SetState(&cc->dcb);
  }
  NATIVE(SetCommConfig(h, cc, size));
}

BOOL GetDefaultCommConfigA(const char* name, COMMCONFIG* cc, DWORD* size) {
  int com = detail::ComNumberFromName(name);
  if (com >= 0 && detail::HasMemPort(com)) {
    if (!cc || !size || *size < sizeof(COMMCONFIG)) return FALSE;
    std::memset(cc, 0, sizeof *cc);
    cc->dwSize = sizeof(COMMCONFIG);
    cc->wVersion = 1;
    // These are the fixed defaults, not the present settings of an open port on that number;
    // GetCommConfig gives those.
    cc->dcb = detail::DefaultDcb();
    return TRUE;
  }
  return detail::NativeDefaultConfig(com, name, cc, size, false);
}

BOOL SetDefaultCommConfigA(const char* name, COMMCONFIG* cc, DWORD size) {
  int com = detail::ComNumberFromName(name);
  // The arguments are checked but nothing is stored, so GetDefaultCommConfigA goes on answering
  // with DefaultDcb.
  if (com >= 0 && detail::HasMemPort(com)) return cc && size >= sizeof(COMMCONFIG);
  // One helper serves both directions: the last argument is true here and false when the defaults
  // are read.
  return detail::NativeDefaultConfig(com, name, cc, &size, true);
}

BOOL GetCommProperties(HANDLE h, COMMPROP* p) {
  if (CommPort* port = FindPort(h)) return port->GetProperties(p);
  NATIVE(GetCommProperties(h, p));
}

BOOL GetCommModemStatus(HANDLE h, DWORD* status) {
  if (CommPort* p = FindPort(h)) return p->ModemStatus(status);
  NATIVE(GetCommModemStatus(h, reinterpret_cast<LPDWORD>(status)));
}

BOOL SetCommMask(HANDLE h, DWORD mask) {
  if (CommPort* p = FindPort(h)) return p->SetMask(mask);
  NATIVE(SetCommMask(h, mask));
}

BOOL GetCommMask(HANDLE h, DWORD* mask) {
  if (CommPort* p = FindPort(h)) return p->GetMask(mask);
  NATIVE(GetCommMask(h, reinterpret_cast<LPDWORD>(mask)));
}

BOOL WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov) {
  // With an OVERLAPPED and no input yet this returns FALSE with ERROR_IO_PENDING, and a later
  // WaitForSingleObject on its event completes the wait.
  if (CommPort* p = FindPort(h)) return p->WaitEvent(mask, ov);
  NATIVE(WaitCommEvent(h, reinterpret_cast<LPDWORD>(mask), ov));
}

BOOL FlushFileBuffers(HANDLE h) {
  if (CommPort* p = FindPort(h)) return p->Flush();
  NATIVE(FlushFileBuffers(h));
}

BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) {
  (void)inQueue;
  (void)outQueue;
  if (FindPort(h)) return TRUE;  // our queues grow as needed
  NATIVE(SetupComm(h, inQueue, outQueue));
}

BOOL CancelIo(HANDLE h) {
  if (FindPort(h)) return TRUE;  // nothing of ours is ever in flight
  NATIVE(CancelIo(h));
}

}  // namespace plat
