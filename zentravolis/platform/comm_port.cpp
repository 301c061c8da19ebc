/*
 * Gives a serial line the Win32 rules for timeouts and events on top of the primitives a back end
 * supplies. Read and Write move what they can, check their limits on the layer's clock and pause
 * in WaitIo for at most 10 ms at a time. WaitEvent either answers at once, blocks, or enters the
 * port in a map under the caller's event. Whoever waits on that event finds the port through
 * PendingPortFor and calls PollPending, which completes the wait once input is there.
 */
#include "comm_port.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform.h"

namespace plat {
namespace detail {
namespace {

std::mutex pendingMutex;
// Built on first use, so it does not depend on the order in which static objects are constructed.
// Callers hold pendingMutex.
std::map<HANDLE, CommPort*>& PendingMap() {
  static std::map<HANDLE, CommPort*> m;
  return m;
}

// Elapsed ms since `start` on the layer's clock.
uint64_t Since(uint64_t start) { return NowMs64() - start; }

}  // namespace

// Without this the map would keep a pointer to a deleted port, and a wait on its event would use
// it.
CommPort::~CommPort() { ClearPending(this); }

BOOL CommPort::Read(void* buf, DWORD n, DWORD* got) {
  auto* out = static_cast<char*>(buf);
  const COMMTIMEOUTS& t = timeouts_;
  size_t total = 0;
  if (n == 0) {
    if (got) *got = 0;
    return TRUE;
  }
  if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
      t.ReadTotalTimeoutConstant == 0) {
    total = ReadNow(out, n);  // return at once with what is buffered
  } else {
    // Both read fields at MAXDWORD mean: return as soon as any bytes are there, or empty after the
    // constant. With a constant of 500, three bytes at 40 ms end the read at about 40 ms even if n
    // is 100.
    bool firstByteRule = t.ReadIntervalTimeout == MAXDWORD &&
                         t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                         t.ReadTotalTimeoutConstant != MAXDWORD;
    // Widened to 64 bits so that the product cannot overflow. A multiplier of 2, a constant of 100
    // and n of 50 give 200 ms.
    uint64_t limit = firstByteRule
                         ? t.ReadTotalTimeoutConstant
                         : uint64_t(t.ReadTotalTimeoutMultiplier) * n + t.ReadTotalTimeoutConstant;
    // A limit of 0 means no total timeout, not an instant one: the read then ends when the buffer
    // is full or by the interval rule.
    bool unbounded = !firstByteRule && limit == 0;
    uint64_t start = NowMs64();
    uint64_t lastByte = start;
    for (;;) {
      size_t r = ReadNow(out + total, n - total);
      if (r) lastByte = NowMs64();
      total += r;
      if (total == n || (firstByteRule && total > 0)) break;
      if (!unbounded && Since(start) >= limit) break;
      // The gap counts only after a first byte. With an interval of 20 and the last byte at 100
      // ms, the read ends at about 120 ms.
      if (!firstByteRule && t.ReadIntervalTimeout && t.ReadIntervalTimeout != MAXDWORD &&
          total > 0 && Since(lastByte) >= t.ReadIntervalTimeout)
        break;
      WaitIo(unbounded ? 10 : static_cast<DWORD>(std::min<uint64_t>(10, limit - Since(start))),
             false);
    }
  }
  if (got) *got = static_cast<DWORD>(total);
  // Running out of time is not a failure; the caller sees it as a count below n.
  return TRUE;
}

BOOL CommPort::Write(const void* buf, DWORD n, DWORD* put) {
  const auto* in = static_cast<const char*>(buf);
  uint64_t limit = uint64_t(timeouts_.WriteTotalTimeoutMultiplier) * n +
                   timeouts_.WriteTotalTimeoutConstant;
  uint64_t start = NowMs64();
  size_t total = 0;
  // Called once for the whole write, before its first piece, not for each retry.
  BeginWrite();
  for (;;) {
    size_t w = WriteNow(in + total, n - total);
    total += w;
    if (total == n) break;
    // No time limit: a stalled line gives back what it took rather than
    // blocking the station for ever.
    if (limit == 0 && w == 0) break;
    if (limit != 0 && Since(start) >= limit) break;
    WaitIo(static_cast<DWORD>(std::min<uint64_t>(10, limit ? limit - Since(start) : 10)), true);
  }
  if (put) *put = static_cast<DWORD>(total);
  return TRUE;
}

BOOL CommPort::GetTimeouts(COMMTIMEOUTS* t) const {
  if (!t) return FALSE;
  *t = timeouts_;
  return TRUE;
}

BOOL CommPort::SetTimeouts(const COMMTIMEOUTS* t) {
  if (!t) return FALSE;
  timeouts_ = *t;
  return TRUE;
}

BOOL CommPort::SetMask(DWORD mask) {
  mask_ = mask;
  EndPending();  // a new mask ends a wait still pending, as on Windows
  return TRUE;
}

BOOL CommPort::GetMask(DWORD* mask) const {
  if (!mask) return FALSE;
  *mask = mask_;
  return TRUE;
}

BOOL CommPort::WaitEvent(DWORD* mask, OVERLAPPED* ov) {
  if (!mask) return FALSE;
  for (;;) {
    // Input already buffered answers at once, also for an overlapped call, so nothing is left
    // pending then.
    if ((mask_ & EV_RXCHAR) && InputCount() > 0) {
      *mask = EV_RXCHAR;
      return TRUE;
    }
    if (ov) {
      // A port has one pending wait at most; a new one replaces the old, whose map entry must go
      // first.
      EndPending();
      pendingEvent_ = ov->hEvent;
      // The pointer is kept until the wait ends, so the caller's DWORD must live that long.
      pendingMask_ = mask;
      SetPending(ov->hEvent, this);
      SetLastErr(ERROR_IO_PENDING);
      return FALSE;
    }
    // A blocking wait could never end with an empty mask. Looking again in each round lets another
    // thread end the wait through SetMask(0).
    if (mask_ == 0) {
      *mask = 0;
      return FALSE;
    }
    WaitIo(10, false);
  }
}

bool CommPort::PollPending() {
  if (!pendingEvent_) return false;
  if (!((mask_ & EV_RXCHAR) && InputCount() > 0)) return false;
  if (pendingMask_) *pendingMask_ = EV_RXCHAR;
  // The wait is taken down before the signal, so a thread woken by it can start a new one without
  // this call wiping it out.
  HANDLE ev = pendingEvent_;
  EndPending();
  SignalEvent(ev);
  return true;
}

void CommPort::EndPending() {
  pendingEvent_ = nullptr;
  pendingMask_ = nullptr;
  ClearPending(this);
}

BOOL CommPort::ClearError(DWORD* errors, COMSTAT* stat) {
  if (errors) *errors = 0;
  if (stat) {
    std::memset(stat, 0, sizeof *stat);
    stat->cbInQue = static_cast<DWORD>(InputCount());
    stat->cbOutQue = static_cast<DWORD>(OutputCount());
  }
  return TRUE;
}

BOOL CommPort::GetProperties(COMMPROP* p) {
  if (!p) return FALSE;
  std::memset(p, 0, sizeof *p);
  p->wPacketLength = sizeof *p;
  p->wPacketVersion = 2;
  p->dwServiceMask = 1;  // SP_SERIALCOMM
  p->dwMaxBaud = 0x10000000;  // BAUD_USER
  p->dwProvSubType = 1;  // PST_RS232
  p->dwSettableParams = 0x7f;
  p->wSettableData = 0x0f;  // 5 to 8 data bits
  p->wSettableStopParity = 0x1f07;
  p->dwCurrentRxQueue = 4096;
  p->dwCurrentTxQueue = 4096;
  return TRUE;
}

DCB DefaultDcb() {
  DCB dcb;
  // Flags not set below stay 0, which leaves CTS, DSR and XON/XOFF flow control off.
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = 9600;
  dcb.fBinary = 1;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  return dcb;
}

CommPort* FindPort(HANDLE h) { return FindOwnAs<CommPort>(h); }

CommPort* PendingPortFor(HANDLE event) {
  std::lock_guard<std::mutex> lock(pendingMutex);
  auto it = PendingMap().find(event);
  return it == PendingMap().end() ? nullptr : it->second;
}

void SetPending(HANDLE event, CommPort* port) {
  std::lock_guard<std::mutex> lock(pendingMutex);
  PendingMap()[event] = port;
}

void ClearPending(CommPort* port) {
  std::lock_guard<std::mutex> lock(pendingMutex);
  // The map is keyed by event, so finding a port's entries takes a full scan.
  for (auto it = PendingMap().begin(); it != PendingMap().end();) {
    if (it->second == port)
      it = PendingMap().erase(it);
    else
      ++it;
  }
}

int ComNumberFromName(const char* name) {
  if (!name) return -1;
  if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
  if (std::strncmp(name, "COM", 3) != 0 && std::strncmp(name, "com", 3) != 0) return -1;
  name += 3;
  // strtol would accept a sign or leading blanks, so "COM-1" and "COM 3" are refused here.
  if (*name < '0' || *name > '9') return -1;
  char* end = nullptr;
  long n = std::strtol(name, &end, 10);
  // Refuses trailing text such as "COM3x". A number too long for strtol comes back as its largest
  // value and fails the range check.
  if (*end != '\0' || n < 0 || n > 0xffff) return -1;
  return static_cast<int>(n);
}

}  // namespace detail
}  // namespace plat
