/*
 * Opens and configures a COM port, then passes reads, writes, waits and line control to the Win32
 * communication calls. The object holds a handle and an event: Open and Attach set up both, Close
 * releases both, and Detach closes the event and hands the handle to the caller. The destructor
 * releases nothing, so a port opened here has to be ended by Close or Detach. The class record at
 * the top links the class to CObject for run-time type tests.
 */
#include "transport/serial_port.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// CancelIo is looked up in the kernel module once, at load, and released at
// unload: older systems lacked the entry, so a missing one is tolerated.
class CancelIoBinding {
 public:
  using Entry = BOOL (*)(HANDLE);
  // When the module or the entry is not found, entry_ stays null and CSerialPort::CancelIo does
  // nothing.
  CancelIoBinding() : module_(plat::LoadLibraryA("KERNEL32.DLL")) {
    if (module_)
      entry_ = reinterpret_cast<Entry>(
          reinterpret_cast<void (*)()>(plat::GetProcAddress(module_, "CancelIo")));
  }
  ~CancelIoBinding() {
    if (module_) plat::FreeLibrary(module_);
    module_ = nullptr;
  }
  // A copy would release the same module a second time.
  CancelIoBinding(const CancelIoBinding&) = delete;
  CancelIoBinding& operator=(const CancelIoBinding&) = delete;
  Entry entry() const { return entry_; }

 private:
  HMODULE module_;
  Entry entry_ = nullptr;
};

CancelIoBinding cancelIoBinding;

// Open indexes both tables directly with the enum value, so the order here must follow the
// numbering of the enumerators.
const BYTE kParityByte[] = {EVENPARITY, MARKPARITY, NOPARITY, ODDPARITY, SPACEPARITY};
const BYTE kStopBitsByte[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};

// One row per flow-control value: the handshake lines it uses; -1 leaves
// the DTR or RTS control as the port had it.
struct FlowRow {
  DWORD ctsFlow, dsrFlow;
  int dtrControl, rtsControl;
  DWORD xonXoff;
};
const FlowRow kFlowRows[] = {
    {0, 0, -1, -1, 0},                     // FlowNone
    {1, 0, -1, RTS_CONTROL_HANDSHAKE, 0},  // FlowCtsRts
    {1, 0, DTR_CONTROL_HANDSHAKE, -1, 0},  // FlowCtsDtr
    {0, 1, -1, RTS_CONTROL_HANDSHAKE, 0},  // FlowDsrRts
    {0, 1, DTR_CONTROL_HANDSHAKE, -1, 0},  // FlowDsrDtr
    {0, 0, -1, -1, 1},                     // FlowXonXoff
};

// FlowCtsRts, for example, turns CTS flow on and DSR flow off, sets RTS to handshake, leaves DTR
// alone and turns XON/XOFF off. A value outside the table changes nothing but the DSR sensitivity.
void ApplyFlowControl(DCB& dcb, int flow) {
  dcb.fDsrSensitivity = 0;
  if (flow < CSerialPort::FlowNone || flow > CSerialPort::FlowXonXoff) return;
  const FlowRow& row = kFlowRows[flow];
  dcb.fOutxCtsFlow = row.ctsFlow;
  dcb.fOutxDsrFlow = row.dsrFlow;
  if (row.dtrControl >= 0) dcb.fDtrControl = static_cast<DWORD>(row.dtrControl);
  if (row.rtsControl >= 0) dcb.fRtsControl = static_cast<DWORD>(row.rtsControl);
  dcb.fOutX = row.xonXoff;
  dcb.fInX = row.xonXoff;
  if (row.xonXoff) {
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    // XON goes out once fewer than 100 bytes wait in the input buffer, XOFF once fewer than 100
    // bytes are free.
    dcb.XonLim = 100;
    dcb.XoffLim = 100;
  }
}

}  // namespace

const CRuntimeClass CSerialPort::classCSerialPort = {
    "CSerialPort", sizeof(CSerialPort), 0xffff, nullptr, &CSerialPort::_GetBaseClass};

CRuntimeClass* CSerialPort::_GetBaseClass() {
  return const_cast<CRuntimeClass*>(&CObject::classCObject);
}

CRuntimeClass* CSerialPort::GetRuntimeClass() const {
  return const_cast<CRuntimeClass*>(&classCSerialPort);
}

CSerialPort::CSerialPort() : m_hComm(INVALID_HANDLE_VALUE), m_bOverlapped(FALSE), m_hEvent(nullptr) {}

CSerialPort::~CSerialPort() {}  // the handle belongs to whoever holds it

// There is no result to return: the caller asks IsOpen afterwards. A failed CreateFile or
// CreateEvent leaves the object closed.
void CSerialPort::Open(int port, DWORD baud, Parity parity, BYTE dataBits, StopBits stopBits,
                       FlowControl flow, BOOL overlapped) {
  Close();
  char name[32];
  // The device prefix is needed for COM10 and above, which a plain name does not open.
  std::snprintf(name, sizeof name, "\\\\.\\COM%d", port);
  m_hComm = plat::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  if (m_hComm == INVALID_HANDLE_VALUE) return;
  m_hEvent = plat::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!m_hEvent) {
    Close();
    return;
  }
  m_bOverlapped = overlapped;

  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof(DCB);
  // Starts from the port's present settings, so that fields not set below, and a parity or
  // stop-bit value out of range, keep what the port had.
  plat::GetCommState(m_hComm, &dcb);
  dcb.BaudRate = baud;
  if (parity >= ParityEven && parity <= ParitySpace) dcb.Parity = kParityByte[parity];
  dcb.ByteSize = dataBits;
  if (stopBits >= StopBitsOne && stopBits <= StopBitsTwo) dcb.StopBits = kStopBitsByte[stopBits];
  ApplyFlowControl(dcb, flow);
  plat::SetCommState(m_hComm, &dcb);
}

// Safe to repeat in sequence: the first call marks the handle invalid, and later ones return at
// the guard, as they do after Detach.
void CSerialPort::Close() {
  if (m_hComm == INVALID_HANDLE_VALUE) return;
  plat::CloseHandle(m_hComm);
  m_hComm = INVALID_HANDLE_VALUE;
  m_bOverlapped = FALSE;
  if (m_hEvent) plat::CloseHandle(m_hEvent);
  m_hEvent = nullptr;
}

// Takes over the handle, closing one already held. If the event cannot be made, the handle just
// passed in is closed too, so the caller must not go on using it.
void CSerialPort::Attach(HANDLE h, BOOL overlapped) {
  Close();
  m_hComm = h;
  m_bOverlapped = overlapped;
  m_hEvent = plat::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!m_hEvent) Close();
}

// With no port open this returns INVALID_HANDLE_VALUE, not null.
HANDLE CSerialPort::Detach() {
  if (m_hEvent) plat::CloseHandle(m_hEvent);
  m_hEvent = nullptr;
  HANDLE h = m_hComm;
  m_hComm = INVALID_HANDLE_VALUE;
  return h;
}

// Only INVALID_HANDLE_VALUE counts as closed; a null handle would pass as open.
BOOL CSerialPort::IsOpen() const { return m_hComm != INVALID_HANDLE_VALUE; }
CSerialPort::operator void*() const { return m_hComm; }

// A result of 0 means either that the read failed or that nothing had arrived.
DWORD CSerialPort::Read(void* buf, DWORD n) {
  DWORD got = 0;
  if (!plat::ReadFile(m_hComm, buf, n, &got, nullptr)) return 0;
  return got;
}

// FALSE also covers a read that is still pending. `read` is then left untouched, and
// GetOverlappedResult gives the count later.
BOOL CSerialPort::Read(void* buf, DWORD n, OVERLAPPED& ov, DWORD* read) {
  DWORD got = 0;
  BOOL ok = plat::ReadFile(m_hComm, buf, n, &got, &ov);
  if (ok && read) *read = got;
  return ok;
}

DWORD CSerialPort::Write(const void* buf, DWORD n) {
  // Drops unread input and unsent output before sending, so that bytes left from an earlier
  // exchange are not taken for the answer to this one. Input still wanted must be read before the
  // call.
  Purge(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  DWORD put = 0;
  if (!plat::WriteFile(m_hComm, buf, n, &put, nullptr)) return 0;
  return put;
}

// Unlike the plain Write, this one does not purge, so queued input and earlier writes are left
// alone.
BOOL CSerialPort::Write(const void* buf, DWORD n, OVERLAPPED& ov, DWORD* written) {
  DWORD put = 0;
  BOOL ok = plat::WriteFile(m_hComm, buf, n, &put, &ov);
  if (ok && written) *written = put;
  return ok;
}

void CSerialPort::GetOverlappedResult(OVERLAPPED& ov, DWORD& transferred, BOOL wait) {
  plat::GetOverlappedResult(m_hComm, &ov, &transferred, wait);
}

void CSerialPort::TransmitChar(char c) { plat::TransmitCommChar(m_hComm, c); }
void CSerialPort::Flush() { plat::FlushFileBuffers(m_hComm); }

void CSerialPort::CancelIo() {
  if (cancelIoBinding.entry()) cancelIoBinding.entry()(m_hComm);
}

// The zeroed record makes a failed status call read as 0 bytes.
DWORD CSerialPort::BytesWaiting() {
  COMSTAT stat;
  std::memset(&stat, 0, sizeof stat);
  GetStatus(stat);
  return stat.cbInQue;
}

// Waits for a received character by narrowing the event mask to EV_RXCHAR, and puts the caller's
// mask back before returning. The time limit needs a port opened overlapped; on any other handle
// the wait itself blocks.
BOOL CSerialPort::DataWaiting(DWORD timeoutMs) {
  DWORD saved = 0;
  GetMask(saved);
  SetMask(EV_RXCHAR);
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  ov.hEvent = m_hEvent;
  DWORD mask = 0;
  BOOL arrived = WaitEvent(mask, ov);
  if (!arrived && plat::WaitForSingleObject(m_hEvent, timeoutMs) == WAIT_OBJECT_0) {
    DWORD transferred = 0;
    // No need to wait here: the signalled event already says that the operation has ended.
    GetOverlappedResult(ov, transferred, FALSE);
    arrived = TRUE;
  }
  SetMask(saved);  // also ends a wait still pending
  return arrived ? TRUE : FALSE;
}

void CSerialPort::SetMask(DWORD mask) { plat::SetCommMask(m_hComm, mask); }
void CSerialPort::GetMask(DWORD& mask) { plat::GetCommMask(m_hComm, &mask); }
void CSerialPort::WaitEvent(DWORD& mask) { plat::WaitCommEvent(m_hComm, &mask, nullptr); }
BOOL CSerialPort::WaitEvent(DWORD& mask, OVERLAPPED& ov) {
  return plat::WaitCommEvent(m_hComm, &mask, &ov);
}

void ZV_CALLBACK CSerialPort::_OnCompletion(DWORD error, DWORD count, LPOVERLAPPED ov) {
  if (!ov) return;
  // For completion-routine calls hEvent is free for the caller's use, and here it must carry the
  // CSerialPort pointer, not an event.
  auto* port = static_cast<CSerialPort*>(ov->hEvent);
  port->OnCompletion(error, count, ov);
}

// The OVERLAPPED is freed here, so it must have been allocated with new.
void CSerialPort::OnCompletion(DWORD, DWORD, LPOVERLAPPED ov) { delete ov; }

void CSerialPort::GetState(DCB& dcb) { plat::GetCommState(m_hComm, &dcb); }
void CSerialPort::SetState(DCB& dcb) { plat::SetCommState(m_hComm, &dcb); }
void CSerialPort::GetTimeouts(COMMTIMEOUTS& t) { plat::GetCommTimeouts(m_hComm, &t); }
void CSerialPort::SetTimeouts(COMMTIMEOUTS& t) { plat::SetCommTimeouts(m_hComm, &t); }

// MAXDWORD with two zero totals makes reads return at once with what has arrived. Zero write
// totals mean no time limit, so a write can block for as long as the line holds it up.
void CSerialPort::Set0Timeout() {
  COMMTIMEOUTS t;
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = 0;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = 0;
  SetTimeouts(t);
}

void CSerialPort::Set0ReadTimeout() {
  COMMTIMEOUTS t;
  std::memset(&t, 0, sizeof t);
  // The current values are fetched first so that the write limits survive; Set0WriteTimeout keeps
  // the read limits the same way.
  GetTimeouts(t);
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = 0;
  SetTimeouts(t);
}

void CSerialPort::Set0WriteTimeout() {
  COMMTIMEOUTS t;
  std::memset(&t, 0, sizeof t);
  GetTimeouts(t);
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = 0;
  SetTimeouts(t);
}

void CSerialPort::GetConfig(COMMCONFIG& config) {
  DWORD size = sizeof(COMMCONFIG);
  plat::GetCommConfig(m_hComm, &config, &size);
}

void CSerialPort::SetConfig(COMMCONFIG& config) {
  plat::SetCommConfig(m_hComm, &config, sizeof(COMMCONFIG));
}

void CSerialPort::GetDefaultConfig(int port, COMMCONFIG& config) {
  // Room for the longest int: "COM-2147483648" is 14 characters and the NUL makes 15.
  char name[16];
  std::snprintf(name, sizeof name, "COM%d", port);
  DWORD size = sizeof(COMMCONFIG);
  plat::GetDefaultCommConfigA(name, &config, &size);
}

void CSerialPort::SetDefaultConfig(int port, COMMCONFIG& config) {
  char name[16];
  std::snprintf(name, sizeof name, "COM%d", port);
  plat::SetDefaultCommConfigA(name, &config, sizeof(COMMCONFIG));
}

void CSerialPort::GetProperties(COMMPROP& props) { plat::GetCommProperties(m_hComm, &props); }
void CSerialPort::GetModemStatus(DWORD& status) { plat::GetCommModemStatus(m_hComm, &status); }
// Asking for the status also clears the port's error flags, and the codes are dropped here, so a
// ClearError call that follows no longer sees them.
void CSerialPort::GetStatus(COMSTAT& stat) {
  DWORD errors = 0;
  plat::ClearCommError(m_hComm, &errors, &stat);
}
void CSerialPort::ClearError(DWORD& errors) { plat::ClearCommError(m_hComm, &errors, nullptr); }
void CSerialPort::Setup(DWORD inQueue, DWORD outQueue) { plat::SetupComm(m_hComm, inQueue, outQueue); }
void CSerialPort::Purge(DWORD flags) { plat::PurgeComm(m_hComm, flags); }
void CSerialPort::Escape(DWORD func) { plat::EscapeCommFunction(m_hComm, func); }
void CSerialPort::SetBreak() { plat::SetCommBreak(m_hComm); }
void CSerialPort::ClearBreak() { plat::ClearCommBreak(m_hComm); }
void CSerialPort::SetXOFF() { Escape(SETXOFF); }
void CSerialPort::SetXON() { Escape(SETXON); }
void CSerialPort::SetRTS() { Escape(SETRTS); }
void CSerialPort::ClearRTS() { Escape(CLRRTS); }
void CSerialPort::SetDTR() { Escape(SETDTR); }
void CSerialPort::ClearDTR() { Escape(CLRDTR); }
// Abort ends operations in progress, while clear discards what is buffered; these four each do one
// part of the purge that the plain Write does at once.
void CSerialPort::TerminateOutstandingWrites() { Purge(PURGE_TXABORT); }
void CSerialPort::TerminateOutstandingReads() { Purge(PURGE_RXABORT); }
void CSerialPort::ClearWriteBuffer() { Purge(PURGE_TXCLEAR); }
void CSerialPort::ClearReadBuffer() { Purge(PURGE_RXCLEAR); }
