// Private to the platform layer: one open serial line of the layer's own,
// with Win32 comm semantics. A back end supplies the primitives; the timeout
// and event rules are shared here.
#pragma once

#include <string>

#include "own_handle.h"

namespace plat {
namespace detail {

class CommPort : public OwnHandle {
 public:
  static constexpr HandleKind kKind = HandleKind::Port;
  CommPort() : OwnHandle(kKind) {}
  ~CommPort() override;

  BOOL Read(void* buf, DWORD n, DWORD* got);
  BOOL Write(const void* buf, DWORD n, DWORD* put);
  BOOL GetTimeouts(COMMTIMEOUTS* t) const;
  BOOL SetTimeouts(const COMMTIMEOUTS* t);
  BOOL SetMask(DWORD mask);
  BOOL GetMask(DWORD* mask) const;
  BOOL WaitEvent(DWORD* mask, OVERLAPPED* ov);
  BOOL ClearError(DWORD* errors, COMSTAT* stat);
  // A pending overlapped wait: signal its event once input is there.
  bool PollPending();

  virtual BOOL GetState(DCB* dcb) = 0;
  virtual BOOL SetState(const DCB* dcb) = 0;
  virtual BOOL Purge(DWORD flags) = 0;
  virtual BOOL Escape(DWORD func) = 0;
  virtual BOOL ModemStatus(DWORD* status) = 0;
  virtual BOOL Flush() { return TRUE; }
  virtual BOOL GetProperties(COMMPROP* p);

 protected:
  virtual size_t ReadNow(void* buf, size_t n) = 0;
  virtual size_t WriteNow(const void* buf, size_t n) = 0;
  virtual size_t InputCount() = 0;
  virtual size_t OutputCount() { return 0; }
  virtual void BeginWrite() {}
  // Waits up to ms for input (or for room to write); may return early.
  virtual void WaitIo(DWORD ms, bool forWrite) = 0;

 private:
  void EndPending();
  COMMTIMEOUTS timeouts_{};
  DWORD mask_ = 0;
  HANDLE pendingEvent_ = nullptr;
  DWORD* pendingMask_ = nullptr;
};

// The settings of a port nobody has configured: 9600 8N1, DTR and RTS held on.
DCB DefaultDcb();

CommPort* FindPort(HANDLE h);
// The port with an overlapped wait pending on this event, if any.
CommPort* PendingPortFor(HANDLE event);
void SetPending(HANDLE event, CommPort* port);
void ClearPending(CommPort* port);

// In-memory port for \\.\COMn, or null when none is registered.
CommPort* OpenMemPort(int com);
bool HasMemPort(int com);
bool IsMemPortBusy(int com);
// "\\.\COM12" or "COM12" gives 12; anything else -1.
int ComNumberFromName(const char* name);

}  // namespace detail
}  // namespace plat
