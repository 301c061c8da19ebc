// CSerialPort: a thin wrapper of one open comm handle. Destroying it never
// closes the handle, and Close treats every value but INVALID_HANDLE_VALUE
// as open: the port table owns the handles that short-lived wrappers use.
#pragma once

#include "transport/runtime_class.h"

class ZV_API CSerialPort : public CObject {
 public:
  enum FlowControl { FlowNone, FlowCtsRts, FlowCtsDtr, FlowDsrRts, FlowDsrDtr, FlowXonXoff };
  enum Parity { ParityEven, ParityMark, ParityNone, ParityOdd, ParitySpace };
  enum StopBits { StopBitsOne, StopBitsOnePointFive, StopBitsTwo };

  CSerialPort();
  ~CSerialPort() override;

  CRuntimeClass* GetRuntimeClass() const override;
  static CRuntimeClass* _GetBaseClass();
  static const CRuntimeClass classCSerialPort;

  // Life cycle and state
  void Open(int port, DWORD baud = 9600, Parity parity = ParityNone, BYTE dataBits = 8,
            StopBits stopBits = StopBitsOne, FlowControl flow = FlowNone, BOOL overlapped = FALSE);
  void Close();
  void Attach(HANDLE h, BOOL overlapped = FALSE);
  HANDLE Detach();
  BOOL IsOpen() const;
  operator void*() const;

  // Data transfer
  DWORD Read(void* buf, DWORD n);
  BOOL Read(void* buf, DWORD n, OVERLAPPED& ov, DWORD* read = nullptr);
  DWORD Write(const void* buf, DWORD n);  // discards both queues first
  BOOL Write(const void* buf, DWORD n, OVERLAPPED& ov, DWORD* written = nullptr);
  void GetOverlappedResult(OVERLAPPED& ov, DWORD& transferred, BOOL wait);
  void TransmitChar(char c);
  void Flush();
  void CancelIo();
  DWORD BytesWaiting();
  BOOL DataWaiting(DWORD timeoutMs);

  // Events and completion
  void SetMask(DWORD mask);
  void GetMask(DWORD& mask);
  void WaitEvent(DWORD& mask);
  BOOL WaitEvent(DWORD& mask, OVERLAPPED& ov);
  // For callers of the completion-routine I/O: ov->hEvent carries the object.
  static void ZV_CALLBACK _OnCompletion(DWORD error, DWORD count, LPOVERLAPPED ov);
  virtual void OnCompletion(DWORD error, DWORD count, LPOVERLAPPED ov);

  // Configuration
  void GetState(DCB& dcb);
  void SetState(DCB& dcb);
  void GetTimeouts(COMMTIMEOUTS& t);
  void SetTimeouts(COMMTIMEOUTS& t);
  void Set0Timeout();
  void Set0ReadTimeout();
  void Set0WriteTimeout();
  void GetConfig(COMMCONFIG& config);
  void SetConfig(COMMCONFIG& config);
  static void GetDefaultConfig(int port, COMMCONFIG& config);
  static void SetDefaultConfig(int port, COMMCONFIG& config);
  void GetProperties(COMMPROP& props);
  void GetModemStatus(DWORD& status);
  void GetStatus(COMSTAT& stat);
  void ClearError(DWORD& errors);
  void Setup(DWORD inQueue, DWORD outQueue);
  void Purge(DWORD flags);
  void Escape(DWORD func);
  void SetBreak();
  void ClearBreak();
  void SetXOFF();
  void SetXON();
  void SetRTS();
  void ClearRTS();
  void SetDTR();
  void ClearDTR();
  void TerminateOutstandingWrites();
  void TerminateOutstandingReads();
  void ClearWriteBuffer();
  void ClearReadBuffer();

 protected:
  HANDLE m_hComm;
  BOOL m_bOverlapped;
  HANDLE m_hEvent;
};
