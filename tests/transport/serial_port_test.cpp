/*
 * Exercises the serial port class on an in-memory line, where settings, purges and written bytes
 * can be read back, and, outside Windows, on a pseudo-terminal. The class's destructor closes
 * nothing, so tests call Close or pass the raw handle on. Line settings outlive a close: some
 * tests prepare a port that way, others must undo them between rows. In-memory tests compare exact
 * ticks on a simulated clock, while the pseudo-terminal tests switch to the real one and allow
 * some tolerance.
 */
#include "transport/serial_port.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"
#include "support/plugin_state.h"

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// Exposes the members for checks.
class PeekPort : public CSerialPort {
 public:
  HANDLE comm() const { return m_hComm; }
  HANDLE event() const { return m_hEvent; }
  BOOL overlapped() const { return m_bOverlapped; }
};

class SerialPortTest : public zvtest::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    line = plat::RegisterMemPort(3);
  }
  std::shared_ptr<plat::MemLine> line;
};

TEST_F(SerialPortTest, NewObjectIsClosed) {
  PeekPort p;
  EXPECT_EQ(p.comm(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(p.overlapped(), 0);
  EXPECT_EQ(p.event(), nullptr);
  EXPECT_FALSE(p.IsOpen());
}

TEST_F(SerialPortTest, DestructionNeverClosesTheHandle) {
  HANDLE h, event;
  {
    // Goes out of scope still open; its port and event handles are kept for the checks after the
    // block.
    PeekPort p;
    p.Open(3, 115200);
    ASSERT_TRUE(p.IsOpen());
    h = static_cast<HANDLE>(p);
    event = p.event();
  }
  EXPECT_TRUE(line->IsOpen());
  CSerialPort second;
  second.Attach(h);
  // With zero timeouts the read returns the three bytes present and does not wait for all eight.
  second.Set0Timeout();
  line->Send("abc");
  char buf[8] = {0};
  EXPECT_EQ(second.Read(buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "abc");
  second.Close();
  EXPECT_FALSE(line->IsOpen());
  EXPECT_TRUE(plat::CloseHandle(event));  // the event outlived its object too
}

TEST_F(SerialPortTest, CloseTreatsEveryValueButInvalidAsOpen) {
  PeekPort p;
  p.Close();  // closed: nothing happens
  EXPECT_FALSE(p.IsOpen());
  // IsOpen compares with INVALID_HANDLE_VALUE alone, so a null handle counts as open. The port
  // table differs: there null marks an empty entry.
  p.Attach(nullptr);
  EXPECT_TRUE(p.IsOpen());  // 0 is not the invalid value
  p.Close();
  EXPECT_FALSE(p.IsOpen());
  EXPECT_EQ(p.event(), nullptr);
}

TEST_F(SerialPortTest, OpenOfMissingPortStaysClosed) {
  CSerialPort p;
  p.Open(77, 9600);  // no such device
  EXPECT_FALSE(p.IsOpen());
}

TEST_F(SerialPortTest, SecondOpenOfSamePortFails) {
  CSerialPort a, b;
  a.Open(3);
  b.Open(3);
  EXPECT_TRUE(a.IsOpen());
  EXPECT_FALSE(b.IsOpen());
  a.Close();
}

TEST_F(SerialPortTest, OpenKeepsDtrAndRtsAsThePortHadThem) {
  {
    // Leaves the closed port with RTS and DTR off and two flow flags set. The next open starts
    // from these settings: it must keep the first two and clear the flags.
    CSerialPort prep;
    prep.Open(3);
    DCB d;
    prep.GetState(d);
    d.fRtsControl = RTS_CONTROL_DISABLE;
    d.fDtrControl = DTR_CONTROL_DISABLE;
    d.fOutxCtsFlow = 1;
    d.fDsrSensitivity = 1;
    prep.SetState(d);
    prep.Close();
  }
  PeekPort p;
  p.Open(3, 57600, CSerialPort::ParityNone, 8, CSerialPort::StopBitsOne, CSerialPort::FlowNone,
         FALSE);
  DCB d = line->State();
  EXPECT_EQ(d.BaudRate, 57600u);
  EXPECT_EQ(d.ByteSize, 8);
  EXPECT_EQ(d.Parity, NOPARITY);
  EXPECT_EQ(d.StopBits, ONESTOPBIT);
  // The fields are unsigned, so a zero sum means that all five are clear.
  EXPECT_EQ(d.fOutxCtsFlow + d.fOutxDsrFlow + d.fOutX + d.fInX + d.fDsrSensitivity, 0u);
  EXPECT_EQ(d.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
  EXPECT_EQ(d.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
  EXPECT_NE(p.event(), nullptr);
  p.Close();
}

// The DCB fields expected after an open with `flow`; for DTR and RTS the value 2 is handshake.
struct FlowCase {
  int flow;
  DWORD cts, dsr, dtr, rts, outX, inX;
};

TEST_F(SerialPortTest, FlowControlRows) {
  const DWORD U = 9;  // unchanged: the port's own value, set to 1 (ENABLE) below
  // The CTS or DSR half of a mode gates output, and the RTS or DTR half becomes handshake.
  // FlowCtsRts thus sets CTS to 1 and RTS to 2 and leaves DTR as the port had it.
  const FlowCase cases[] = {
      {CSerialPort::FlowNone, 0, 0, U, U, 0, 0},    {CSerialPort::FlowCtsRts, 1, 0, U, 2, 0, 0},
      {CSerialPort::FlowCtsDtr, 1, 0, 2, U, 0, 0},  {CSerialPort::FlowDsrRts, 0, 1, U, 2, 0, 0},
      {CSerialPort::FlowDsrDtr, 0, 1, 2, U, 0, 0},  {CSerialPort::FlowXonXoff, 0, 0, U, U, 1, 1},
  };
  for (const FlowCase& c : cases) {
    CSerialPort p;
    p.Open(3, 9600, CSerialPort::ParityNone, 8, CSerialPort::StopBitsOne,
           static_cast<CSerialPort::FlowControl>(c.flow));
    DCB d = line->State();
    SCOPED_TRACE(c.flow);
    EXPECT_EQ(d.fOutxCtsFlow, c.cts);
    EXPECT_EQ(d.fOutxDsrFlow, c.dsr);
    EXPECT_EQ(d.fDtrControl, c.dtr == U ? 1u : c.dtr);
    EXPECT_EQ(d.fRtsControl, c.rts == U ? 1u : c.rts);
    EXPECT_EQ(d.fOutX, c.outX);
    EXPECT_EQ(d.fInX, c.inX);
    EXPECT_EQ(d.fDsrSensitivity, 0u);
    if (c.flow == CSerialPort::FlowXonXoff) {
      EXPECT_EQ(d.XonChar, 0x11);
      EXPECT_EQ(d.XoffChar, 0x13);
      EXPECT_EQ(d.XonLim, 100);
      EXPECT_EQ(d.XoffLim, 100);
    }
    // Back to the port's defaults for the next row.
    DCB reset = d;
    // A handshake value left by this row would survive the close and appear where a later row
    // expects the unchanged 1.
    reset.fRtsControl = RTS_CONTROL_ENABLE;
    reset.fDtrControl = DTR_CONTROL_ENABLE;
    p.SetState(reset);
    p.Close();
  }
}

TEST_F(SerialPortTest, ParityAndStopBitsTables) {
  // Indexed by the class's own enum values, whose order is not that of the Win32 constants: 0 is
  // even and 2 is none here, while EVENPARITY is 2 and NOPARITY is 0. Passing a Win32 constant as
  // the class's enum would pick another parity.
  const BYTE parity[] = {EVENPARITY, MARKPARITY, NOPARITY, ODDPARITY, SPACEPARITY};
  const BYTE stop[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
  for (int i = 0; i < 5; ++i) {
    CSerialPort p;
    p.Open(3, 9600, static_cast<CSerialPort::Parity>(i), 7,
           static_cast<CSerialPort::StopBits>(i % 3));
    EXPECT_EQ(line->State().Parity, parity[i]);
    EXPECT_EQ(line->State().StopBits, stop[i % 3]);
    EXPECT_EQ(line->State().ByteSize, 7);
    p.Close();
  }
  // Out of range: the byte stays as read from the port (ODD, TWO from above).
  CSerialPort p;
  // The last pass, i = 4, left SPACEPARITY and, as 4 % 3 is 1, ONE5STOPBITS. Values outside the
  // enums must keep both.
  p.Open(3, 9600, static_cast<CSerialPort::Parity>(9), 8, static_cast<CSerialPort::StopBits>(5),
         static_cast<CSerialPort::FlowControl>(42));
  EXPECT_EQ(line->State().Parity, SPACEPARITY);
  EXPECT_EQ(line->State().StopBits, ONE5STOPBITS);
  p.Close();
}

TEST_F(SerialPortTest, PlainWriteDiscardsWhatArrivedBefore) {
  CSerialPort p;
  p.Open(3);
  p.Set0Timeout();
  line->Send("stale");
  EXPECT_EQ(p.BytesWaiting(), 5u);
  EXPECT_EQ(p.Write("AT\r\n", 4), 4u);
  ASSERT_FALSE(line->Purges().empty());
  // 0x0F is all four purge flags together: abort and clear, for input and output. A reply read
  // after a plain write therefore cannot be one that was waiting before it.
  EXPECT_EQ(line->Purges().back(), 0x0Fu);
  char buf[16];
  EXPECT_EQ(p.Read(buf, sizeof buf), 0u);
  EXPECT_EQ(line->Written(), "AT\r\n");
  p.Close();
}

// The layer's own handles are told apart by kind: an event is never read
// or configured as a port, and a port is never signalled as an event.
TEST_F(SerialPortTest, HandlesOfOneKindAreNeverTakenForAnother) {
  PeekPort p;
  p.Open(3);
  ASSERT_TRUE(p.IsOpen());
  HANDLE event = plat::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  char buf[8];
  DWORD got = 99;
  DCB dcb{};
  EXPECT_FALSE(plat::ReadFile(event, buf, sizeof buf, &got, nullptr));
  EXPECT_FALSE(plat::GetCommState(event, &dcb));
#ifndef _WIN32
  EXPECT_FALSE(plat::SetEvent(p.comm()));
#endif
  EXPECT_TRUE(plat::GetCommState(p.comm(), &dcb));
  EXPECT_TRUE(plat::SetEvent(event));
  // A zero wait only tests the state, so it succeeds because SetEvent has just signalled the
  // event.
  EXPECT_EQ(plat::WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  plat::CloseHandle(event);
  p.Close();
}

TEST_F(SerialPortTest, OverlappedWriteDoesNotPurge) {
  CSerialPort p;
  p.Open(3);
  line->Send("kept");
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  DWORD written = 0;
  // The overload with an OVERLAPPED leaves pending input alone: the four bytes of "kept" are still
  // waiting. A caller that wants only fresh replies has to purge first.
  EXPECT_TRUE(p.Write("x", 1, ov, &written));
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(p.BytesWaiting(), 4u);
  p.Close();
}

TEST_F(SerialPortTest, DetachHandsTheHandleOver) {
  PeekPort p;
  p.Open(3);
  // Gives the handle up without closing it. The object turns closed, and closing `h` is now the
  // caller's task.
  HANDLE h = p.Detach();
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(p.IsOpen());
  EXPECT_EQ(p.event(), nullptr);
  p.Close();  // nothing: the object no longer has it
  EXPECT_TRUE(line->IsOpen());
  plat::CloseHandle(h);
  EXPECT_FALSE(line->IsOpen());
}

TEST_F(SerialPortTest, DataWaitingWithinTheTime) {
  CSerialPort p;
  p.Open(3);
  DWORD start = plat::GetTickCount();
  // Due inside the 100 ms window, so the wait must end at 40 and not run to its limit.
  line->Send("x", 40);
  EXPECT_TRUE(p.DataWaiting(100));
  EXPECT_EQ(plat::GetTickCount() - start, 40u);
  char c;
  // Takes the byte away; left waiting, it would satisfy the next call at once.
  p.Read(&c, 1);
  start = plat::GetTickCount();
  EXPECT_FALSE(p.DataWaiting(100));
  EXPECT_EQ(plat::GetTickCount() - start, 100u);
  // A non-zero start value shows that GetMask really wrote the 0.
  DWORD mask = 7;
  p.GetMask(mask);
  EXPECT_EQ(mask, 0u);  // restored
  line->Send("y");
  EXPECT_TRUE(p.DataWaiting(0));  // already there: no wait at all
  p.Close();
}

TEST_F(SerialPortTest, TimeoutShorthands) {
  CSerialPort p;
  p.Open(3);
  // Five distinct values, in the order read interval, read multiplier, read constant, write
  // multiplier, write constant, so an untouched field is recognisable: the 4 must survive
  // Set0ReadTimeout.
  COMMTIMEOUTS t = {1, 2, 3, 4, 5};
  p.SetTimeouts(t);
  p.Set0ReadTimeout();
  p.GetTimeouts(t);
  EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier + t.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 4u);
  p.Set0WriteTimeout();
  p.GetTimeouts(t);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier + t.WriteTotalTimeoutConstant, 0u);
  // Non-zero again, so that the zeros checked below can only come from Set0Timeout.
  t = {1, 2, 3, 4, 5};
  p.SetTimeouts(t);
  p.Set0Timeout();
  p.GetTimeouts(t);
  EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier + t.ReadTotalTimeoutConstant +
                t.WriteTotalTimeoutMultiplier + t.WriteTotalTimeoutConstant,
            0u);
  p.Close();
}

TEST_F(SerialPortTest, EscapeShorthandsDriveRts) {
  CSerialPort p;
  p.Open(3);
  p.ClearRTS();
  EXPECT_FALSE(line->RtsOn());
  p.SetRTS();
  EXPECT_TRUE(line->RtsOn());
  p.ClearReadBuffer();
  p.ClearWriteBuffer();
  p.TerminateOutstandingReads();
  p.TerminateOutstandingWrites();
  // One flag for each call, in call order, where a plain write purges with all four at once. The
  // exact match also shows that the open and the RTS calls purge nothing.
  const std::vector<DWORD> expected = {PURGE_RXCLEAR, PURGE_TXCLEAR, PURGE_RXABORT, PURGE_TXABORT};
  EXPECT_EQ(line->Purges(), expected);
  p.CancelIo();  // bound at load; harmless on an idle port
  p.Close();
}

TEST_F(SerialPortTest, RuntimeClassRecord) {
  CSerialPort p;
  CRuntimeClass* cls = p.GetRuntimeClass();
  EXPECT_EQ(cls, &CSerialPort::classCSerialPort);
  EXPECT_STREQ(cls->m_lpszClassName, "CSerialPort");
  // No factory and schema 0xffff mark a class with run-time type information only, which MFC
  // neither creates dynamically nor serializes.
  EXPECT_EQ(cls->m_pfnCreateObject, nullptr);
  EXPECT_EQ(cls->m_wSchema, 0xffffu);
  EXPECT_EQ(CSerialPort::_GetBaseClass(), &CObject::classCObject);
  EXPECT_TRUE(p.IsKindOf(&CObject::classCObject));
  EXPECT_FALSE(CObject::classCObject.IsDerivedFrom(&CSerialPort::classCSerialPort));
}

class RecordingPort : public CSerialPort {
 public:
  // Keeps the record's address and does not free it, so the test may pass a record on the stack.
  void OnCompletion(DWORD error, DWORD count, LPOVERLAPPED ov) override {
    lastError = error;
    lastCount = count;
    lastOv = ov;
  }
  DWORD lastError = 0, lastCount = 0;
  LPOVERLAPPED lastOv = nullptr;
};

TEST_F(SerialPortTest, CompletionRoutineReachesTheObject) {
  RecordingPort p;
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  // The static routine gets no object argument; it finds the object through hEvent, which
  // therefore cannot hold a real event here.
  ov.hEvent = &p;
  CSerialPort::_OnCompletion(5, 42, &ov);
  EXPECT_EQ(p.lastError, 5u);
  EXPECT_EQ(p.lastCount, 42u);
  EXPECT_EQ(p.lastOv, &ov);
  // The default frees a heap record.
  CSerialPort plain;
  // Must come from new and must not be touched after the call, because the default OnCompletion
  // deletes it.
  auto* heap = new OVERLAPPED();
  heap->hEvent = &plain;
  CSerialPort::_OnCompletion(0, 0, heap);
}

#ifndef _WIN32
// A pseudo-terminal on the real clock whose far end stands in for COM
// `com`; its master side, or -1.
int PtyAsCom(int com) {
  // Bytes cross a pseudo-terminal in real time, so waits and tick checks need the real clock.
  plat::UseRealClock();
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return -1;
  // The far end can be opened only after grantpt and unlockpt, so they come before its name is
  // registered. On success the caller owns `master` and must close it and call ClearComDevices.
  if (grantpt(master) != 0 || unlockpt(master) != 0 || !plat::SetComDevice(com, ptsname(master))) {
    close(master);
    return -1;
  }
  return master;
}

// A real pseudo-terminal: the termios back end, not the in-memory one.
TEST(SerialPortPty, BytesBothWaysPurgeAndImmediateRead) {
  const int master = PtyAsCom(9);
  ASSERT_GE(master, 0);

  CSerialPort p;
  p.Open(9, 115200);
  ASSERT_TRUE(p.IsOpen());
  CSerialPort second;
  second.Open(9, 115200);
  EXPECT_FALSE(second.IsOpen()) << "opening is exclusive";
  p.Set0Timeout();

  char buf[64];
  DWORD t0 = plat::GetTickCount();
  EXPECT_EQ(p.Read(buf, sizeof buf), 0u);  // nothing there: returns at once
  // A loose bound, because the real clock also counts scheduling delays.
  EXPECT_LT(plat::GetTickCount() - t0, 50u);

  // Raw mode: CR, LF, XON/XOFF and NUL pass untouched.
  const char out[] = "HW@GETVER\r\n\x11\x13\0end";
  // sizeof less the final terminator gives 17 bytes; strlen would stop after 13, at the embedded
  // NUL.
  ASSERT_EQ(p.Write(out, sizeof out - 1), sizeof out - 1);
  std::string got;
  // A read may deliver only part of the bytes, so they are collected until all 17 are in, for at
  // most 100 rounds.
  for (int i = 0; i < 100 && got.size() < sizeof out - 1; ++i) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    else usleep(1000);
  }
  EXPECT_EQ(got, std::string(out, sizeof out - 1));

  ASSERT_EQ(write(master, "stale\r\n", 7), 7);
  // Gives the bytes time to reach the port's side before they are counted.
  usleep(20000);
  EXPECT_EQ(p.BytesWaiting(), 7u);
  p.ClearReadBuffer();
  EXPECT_EQ(p.BytesWaiting(), 0u);

  ASSERT_EQ(write(master, "OK\r\n", 4), 4);
  EXPECT_TRUE(p.DataWaiting(1000));
  EXPECT_EQ(p.Read(buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf, 4), "OK\r\n");

  p.ClearRTS();  // no modem lines on a pseudo-terminal: accepted all the same
  DCB d;
  p.GetState(d);
  d.fRtsControl = RTS_CONTROL_DISABLE;
  p.SetState(d);
  p.Close();
  close(master);
  // Drops the mapping, so COM 9 does not lead later tests to the closed terminal.
  plat::ClearComDevices();
}

// The port keeps the settings it wrote instead of reading them back before
// every switch of RTS: each change still reaches the line, and a switch of
// RTS alone leaves them as they were.
TEST(SerialPortPty, SettingsReachTheLineAcrossRtsSwitches) {
  const int master = PtyAsCom(9);
  ASSERT_GE(master, 0);
  // Both lambdas ask the master side for the terminal settings, so they see what reached the line
  // and not the port's stored copy.
  auto lineSpeed = [&] {
    termios t{};
    EXPECT_EQ(tcgetattr(master, &t), 0);
    return cfgetospeed(&t);
  };
  auto lineXon = [&] {
    termios t{};
    EXPECT_EQ(tcgetattr(master, &t), 0);
    // IXON is the termios flag for output flow control, the counterpart of fOutX.
    return (t.c_iflag & IXON) != 0;
  };

  CSerialPort p;
  p.Open(9, 115200);
  ASSERT_TRUE(p.IsOpen());
  EXPECT_EQ(lineSpeed(), static_cast<speed_t>(B115200));
  // The second and fifth rows switch RTS alone, so speed and XON must stay. The third changes only
  // the speed. The fourth and sixth change settings and RTS together, so a shortcut for RTS must
  // not swallow the other changes.
  const struct {
    DWORD baud;
    bool xon;
    DWORD rts;
    speed_t speed;
  } steps[] = {
      {9600, false, RTS_CONTROL_ENABLE, B9600},    {9600, false, RTS_CONTROL_DISABLE, B9600},
      {115200, false, RTS_CONTROL_DISABLE, B115200}, {115200, true, RTS_CONTROL_ENABLE, B115200},
      {115200, true, RTS_CONTROL_DISABLE, B115200},  {9600, false, RTS_CONTROL_ENABLE, B9600},
  };
  for (const auto& step : steps) {
    DCB d;
    // Starting from the port's own record keeps the fields a row does not name.
    p.GetState(d);
    d.BaudRate = step.baud;
    d.fOutX = step.xon;
    d.fRtsControl = step.rts;
    p.SetState(d);
    EXPECT_EQ(lineSpeed(), step.speed) << step.baud;
    EXPECT_EQ(lineXon(), step.xon) << step.baud;
    DCB back;
    p.GetState(back);
    // A pseudo-terminal has no RTS line, so the switch can be checked only in the state the port
    // hands back.
    EXPECT_EQ(back.fRtsControl, step.rts);
  }
  p.Close();
  close(master);
  plat::ClearComDevices();
}
#endif

}  // namespace
