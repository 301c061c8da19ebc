#include "transport/port_table.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace transport {
namespace {

HANDLE table[kPortCount];
struct Unsettled {
  int owed = 0;
  DWORD since = 0;
};
Unsettled unsettled[kPortCount];
int controllerPort = kDefaultPortNumber;
int handsetPort = kDefaultPortNumber;

const char kConfigPortError[] = "Error to config serial port!";
const char kConfigBaudError[] = "Error to config serial BuadRate!";
const char kOpenError[] = "Error Open Port fail!";
const char kClosed[] = "Succed close serial port!";

bool SetLineTimeouts(HANDLE h) {
  COMMTIMEOUTS t;
  t.ReadIntervalTimeout = MAXDWORD;  // reads return at once with what has arrived
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = 0;
  t.WriteTotalTimeoutMultiplier = 100;  // a write of n bytes gives up after 1000 + 100 n ms
  t.WriteTotalTimeoutConstant = 1000;
  return plat::SetCommTimeouts(h, &t) != 0;
}

// Opens `port` with the line settings every port uses; the handle on
// success, null when the port did not open or its timeouts were refused.
HANDLE OpenLine(int port, int baud) {
  CSerialPort serial;
  serial.Open(port, static_cast<DWORD>(baud), CSerialPort::ParityNone, 8, CSerialPort::StopBitsOne,
              CSerialPort::FlowNone, FALSE);
  if (!serial.IsOpen()) return nullptr;
  if (!SetLineTimeouts(static_cast<HANDLE>(serial))) {
    serial.Close();
    return nullptr;
  }
  // The event the wrapper made is not needed by the table.
  return serial.Detach();
}

void CloseEntry(int port) {
  if (table[port]) {
    BorrowedPort serial(table[port]);
    serial.Close();
  }
  table[port] = nullptr;
  unsettled[port] = Unsettled();
}

int SelectPath(int port, DWORD rtsControl) {
  HANDLE h = TableHandle(port);
  if (!h) return 0;
  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof(DCB);
  plat::GetCommState(h, &dcb);
  dcb.fRtsControl = rtsControl;
  return plat::SetCommState(h, &dcb) ? 1 : 0;
}

}  // namespace

bool IsValidPort(int port) { return port >= 0 && port < kPortCount; }
HANDLE TableHandle(int port) { return IsValidPort(port) ? table[port] : nullptr; }
int ControllerPort() { return controllerPort; }
int HandsetPort() { return handsetPort; }
void SetControllerPort(int port) { controllerPort = port; }

int PortNumberFromValue(const char* value) {
  if (!value || std::strlen(value) < 3) return -1;
  return std::atoi(value + 3);
}

void MarkUnsettled(int port, DWORD tick) {
  if (!IsValidPort(port)) return;
  ++unsettled[port].owed;
  unsettled[port].since = tick;
}

bool TakeUnsettled(int port, int& owed, DWORD& since) {
  if (!IsValidPort(port) || unsettled[port].owed == 0) return false;
  owed = unsettled[port].owed;
  since = unsettled[port].since;
  unsettled[port] = Unsettled();
  return true;
}

int ComPortOpen(int port, int baud) {
  if (!IsValidPort(port)) return -1;
  // The entry is not consulted: a port already open is refused by the
  // system, since ports are opened without sharing.
  HANDLE h = OpenLine(port, baud);
  if (!h) return -1;
  table[port] = h;
  unsettled[port] = Unsettled();
  return 0;
}

int ComPortClose(int port) {
  if (IsValidPort(port)) CloseEntry(port);
  return 0;
}

int ComPortOpenEx(const char* params, MsgCallback callback, void* context) {
  char value[host::kParamBufferSize] = {0};
  int port;
  const bool controllerGiven = host::HasParam(params, "SerialPort");
  if (controllerGiven && host::FetchParam(params, "SerialPort", value, sizeof value)) {
    port = PortNumberFromValue(value);
    if (!IsValidPort(port)) {
      host::Report(callback, context, kConfigPortError);
      return -1;
    }
    controllerPort = port;
  } else if (!controllerGiven &&
             host::FetchParam(params, "SerialPortMobile", value, sizeof value)) {
    port = PortNumberFromValue(value);
    if (!IsValidPort(port)) {
      host::Report(callback, context, kConfigPortError);
      return -1;
    }
    handsetPort = port;
  } else {
    // Neither given, or one given with a value too long to read: a port
    // taken from the other parameter would be the wrong one.
    host::Report(callback, context, kConfigPortError);
    return -1;
  }
  std::memset(value, 0, sizeof value);
  if (!host::FetchParam(params, "Baudrate", value, sizeof value)) {
    host::Report(callback, context, kConfigBaudError);
    return -1;
  }
  CloseEntry(port);  // reopening replaces an open port
  HANDLE h = OpenLine(port, std::atoi(value));
  if (!h) {
    host::Report(callback, context, kOpenError);
    return -1;
  }
  table[port] = h;
  unsettled[port] = Unsettled();
  return 0;
}

int ComPortCloseEx(const char* params, MsgCallback callback, void* context) {
  int port = controllerPort;
  if (!host::HasParam(params, "SerialPort") && host::HasParam(params, "SerialPortMobile"))
    port = handsetPort;
  ComPortClose(port);
  host::Report(callback, context, kClosed);
  return 0;
}

int ComPortSelectController(int port) { return SelectPath(port, RTS_CONTROL_ENABLE); }
int ComPortSelectHandset(int port) { return SelectPath(port, RTS_CONTROL_DISABLE); }

void ResetPortTable() {
  for (int port = 0; port < kPortCount; ++port) CloseEntry(port);
  controllerPort = kDefaultPortNumber;
  handsetPort = kDefaultPortNumber;
}

}  // namespace transport
