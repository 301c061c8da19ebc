// The port table: the open serial handles, by COM number, that live between
// the host's calls; and the two numbers that say which port leads where.
#pragma once

#include <string>

#include "host/host.h"
#include "platform/win32_types.h"
#include "transport/serial_port.h"

namespace transport {

// A table handle lent to a short-lived wrapper for one or two calls; the
// wrapper's end never closes it.
class BorrowedPort : public CSerialPort {
 public:
  explicit BorrowedPort(HANDLE h) { m_hComm = h; }
};

constexpr int kPortCount = 128;
constexpr int kDefaultPortNumber = 3;

bool IsValidPort(int port);
HANDLE TableHandle(int port);  // null when empty or out of range

int ControllerPort();
int HandsetPort();
void SetControllerPort(int port);

// "COM5" gives 5: the three leading characters are skipped, whatever they are.
int PortNumberFromValue(const char* value);

int ComPortOpen(int port, int baud);
int ComPortClose(int port);
int ComPortOpenEx(const char* params, MsgCallback callback, void* context);
int ComPortCloseEx(const char* params, MsgCallback callback, void* context);

// Switch the fixture's serial path by RTS: on reaches the fixture controller,
// off the handset. 1 when the port's settings were written, else 0.
int ComPortSelectController(int port);
int ComPortSelectHandset(int port);

// A transaction that ended without its reply leaves that reply owed: the
// port is unsettled from `tick` (the last time-out) until its next
// transaction has seen the owed replies come or the line fall quiet. Each
// time-out owes one more. Opening or closing the port forgets them.
void MarkUnsettled(int port, DWORD tick);
// True, with the replies owed and the tick of the last time-out, once per
// unsettled period.
bool TakeUnsettled(int port, int& owed, DWORD& since);

// Back to load-time values; open entries are closed (for tests).
void ResetPortTable();

}  // namespace transport
