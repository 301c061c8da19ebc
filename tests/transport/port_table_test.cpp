/*
 * Checks the table that maps COM numbers to open handles, through plain exports that take a number
 * and _Ex exports that take an XML item and report texts to a callback. In-memory ports replace
 * devices, so a test can look at the line itself to see whether it is open and how it is set. The
 * controller and handset port numbers are shared state: an _Ex open changes them, later calls rely
 * on them, and both start at 3. A test registers its port before opening it.
 */
#include "transport/port_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "exports/zentravolis.h"
#include "platform/platform.h"
#include "support/plugin_state.h"

namespace {

using zvtest::Messages;

class PortTableTest : public zvtest::PluginTest {
 protected:
  int OpenEx(const char* params) { return ComPortOpen_Ex(params, &Messages::Collect, &msgs); }
  int CloseEx(const char* params) { return ComPortClose_Ex(params, &Messages::Collect, &msgs); }
  Messages msgs;
};

TEST_F(PortTableTest, CloseAfterLoadClosesNothing) {
  // Closing an empty entry is no error and leaves both port numbers alone.
  EXPECT_EQ(ComPortClose(5), 0);
  EXPECT_EQ(transport::ControllerPort(), 3);
  EXPECT_EQ(transport::HandsetPort(), 3);
}

TEST_F(PortTableTest, OpenExTakesTheControllerPortAndSetsTimeouts) {
  auto com4 = plat::RegisterMemPort(4);
  auto com7 = plat::RegisterMemPort(7);
  // With both attributes present only the controller port is opened; the handset number keeps its
  // 3.
  EXPECT_EQ(OpenEx(R"(<Item SerialPort="COM4" SerialPortMobile="COM7" Baudrate="115200"/>)"), 0);
  EXPECT_TRUE(msgs.texts.empty());
  EXPECT_TRUE(com4->IsOpen());
  EXPECT_FALSE(com7->IsOpen());
  EXPECT_EQ(transport::ControllerPort(), 4);
  EXPECT_EQ(transport::HandsetPort(), 3);
  DCB d = com4->State();
  EXPECT_EQ(d.BaudRate, 115200u);
  EXPECT_EQ(d.ByteSize, 8);
  EXPECT_EQ(d.Parity, NOPARITY);
  EXPECT_EQ(d.StopBits, ONESTOPBIT);
  COMMTIMEOUTS t;
  ASSERT_TRUE(plat::GetCommTimeouts(transport::TableHandle(4), &t));
  // MAXDWORD with two zero totals makes a read return at once with whatever has arrived. A write
  // may take 1000 ms plus 100 per byte, so 1400 for four bytes.
  EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 100u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 1000u);
}

TEST_F(PortTableTest, OpenExOfTheHandsetPort) {
  auto com7 = plat::RegisterMemPort(7);
  EXPECT_EQ(OpenEx(R"(<Item SerialPortMobile="COM7" Baudrate="9600"/>)"), 0);
  EXPECT_TRUE(com7->IsOpen());
  EXPECT_EQ(transport::HandsetPort(), 7);
  EXPECT_EQ(transport::ControllerPort(), 3);
  EXPECT_EQ(CloseEx(R"(<Item SerialPortMobile="COM7"/>)"), 0);
  EXPECT_FALSE(com7->IsOpen());
}

struct FailureCase {
  const char* params;
  const char* message;
  int controllerAfter;
};

TEST_F(PortTableTest, OpenExFailures) {
  // A valid number is stored before the rate is checked and the port opened, so COM4 without a
  // rate leaves 4 and COM99 leaves 99 although both calls fail. A refused value, such as COM128 or
  // CO, leaves the 3.
  const FailureCase cases[] = {
      {R"(<Item Baudrate="9600"/>)", "Error to config serial port!", 3},
      {R"(<Item SerialPort="COM4"/>)", "Error to config serial BuadRate!", 4},
      {R"(<Item SerialPort="COM99" Baudrate="9600"/>)", "Error Open Port fail!", 99},
      {R"(<Item SerialPort="COM128" Baudrate="9600"/>)", "Error to config serial port!", 3},
      {R"(<Item SerialPort="CO" Baudrate="9600"/>)", "Error to config serial port!", 3},
      {"<Item SerialPort=", "Error to config serial port!", 3},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.params);
    // Takes back the number an earlier row stored. The path for COM 99 is set after the reset so
    // that it holds for this row.
    zvtest::ResetPlugin();
    plat::SetComDevice(99, "/nonexistent/tty99");
    msgs.texts.clear();
    EXPECT_EQ(OpenEx(c.params), -1);
    ASSERT_EQ(msgs.texts.size(), 1u);
    EXPECT_EQ(msgs.texts[0], c.message);
    EXPECT_EQ(transport::ControllerPort(), c.controllerAfter);
  }
}

TEST_F(PortTableTest, ReopenReplacesButPlainOpenIsRefused) {
  auto com4 = plat::RegisterMemPort(4);
  const char* params = R"(<Item SerialPort="COM4" Baudrate="9600"/>)";
  ASSERT_EQ(OpenEx(params), 0);
  HANDLE first = transport::TableHandle(4);
  EXPECT_EQ(ComPortOpen(4, 9600), -1);  // no sharing
  EXPECT_EQ(transport::TableHandle(4), first);
  // The _Ex open must close the entry's old handle first: ports open exclusively, so the new open
  // would otherwise fail against it.
  ASSERT_EQ(OpenEx(params), 0);
  EXPECT_TRUE(com4->IsOpen());
  EXPECT_EQ(ComPortClose(4), 0);
  EXPECT_FALSE(com4->IsOpen());
  EXPECT_EQ(ComPortOpen(4, 9600), 0);
  EXPECT_TRUE(com4->IsOpen());
}

TEST_F(PortTableTest, FailedReopenLeavesTheEntryEmpty) {
  plat::RegisterMemPort(4);
  ASSERT_EQ(OpenEx(R"(<Item SerialPort="COM4" Baudrate="9600"/>)"), 0);
  plat::UnregisterMemPort(4);  // the device is gone
  EXPECT_EQ(OpenEx(R"(<Item SerialPort="COM4" Baudrate="9600"/>)"), -1);
  // The old handle was closed before the failed open, so the entry must be null and not keep a
  // dead handle.
  EXPECT_EQ(transport::TableHandle(4), nullptr);
}

TEST_F(PortTableTest, CloseExChoosesThePort) {
  auto com4 = plat::RegisterMemPort(4);
  ASSERT_EQ(OpenEx(R"(<Item SerialPort="COM4" Baudrate="9600"/>)"), 0);
  EXPECT_EQ(CloseEx("<Item/>"), 0);  // neither: the controller port
  EXPECT_FALSE(com4->IsOpen());
  // A close reports its success, whereas a successful open is silent.
  ASSERT_EQ(msgs.texts.size(), 1u);
  EXPECT_EQ(msgs.texts[0], "Succed close serial port!");
}

TEST_F(PortTableTest, OutOfRangePortsAreRefused) {
  EXPECT_EQ(ComPortOpen(128, 9600), -1);
  EXPECT_EQ(ComPortOpen(-1, 9600), -1);
  EXPECT_EQ(ComPortClose(128), 0);
  // For the path selectors 0 means failure and 1 success, unlike the open and close exports.
  EXPECT_EQ(transport::ComPortSelectController(128), 0);
}

TEST_F(PortTableTest, PathSelectChangesOnlyRts) {
  EXPECT_EQ(transport::ComPortSelectHandset(4), 0);  // empty entry
  auto com4 = plat::RegisterMemPort(4);
  ASSERT_EQ(ComPortOpen(4, 19200), 0);
  DCB before = com4->State();
  ASSERT_EQ(transport::ComPortSelectHandset(4), 1);
  // RTS off selects the handset, RTS on the controller.
  EXPECT_FALSE(com4->RtsOn());
  DCB after = com4->State();
  EXPECT_EQ(after.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
  // With the one field that may differ put back, the two records must match byte for byte.
  after.fRtsControl = before.fRtsControl;
  EXPECT_EQ(std::memcmp(&before, &after, sizeof(DCB)), 0);
  ASSERT_EQ(transport::ComPortSelectController(4), 1);
  EXPECT_TRUE(com4->RtsOn());
  EXPECT_EQ(com4->State().fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
}

TEST_F(PortTableTest, PortNumberFromValue) {
  // The first three characters are skipped whatever they are, and the digits after them count up
  // to the first other character. No digits give 0; fewer than three characters give -1.
  EXPECT_EQ(transport::PortNumberFromValue("COM5"), 5);
  EXPECT_EQ(transport::PortNumberFromValue("COM12x"), 12);
  EXPECT_EQ(transport::PortNumberFromValue("XYZ7"), 7);
  EXPECT_EQ(transport::PortNumberFromValue("COM"), 0);
  EXPECT_EQ(transport::PortNumberFromValue("CO"), -1);
}

#ifndef _WIN32
TEST_F(PortTableTest, SetDeviceRefusesBadArguments) {
  EXPECT_EQ(ComPortSetDevice(128, "/dev/null"), -1);
  EXPECT_EQ(ComPortSetDevice(-1, "/dev/null"), -1);
  EXPECT_EQ(ComPortSetDevice(5, nullptr), -1);
  EXPECT_EQ(ComPortSetDevice(5, ""), -1);
  // Setting a path does not check what it names, so a file that is no terminal is accepted here
  // and fails at the open.
  EXPECT_EQ(ComPortSetDevice(5, "/dev/null"), 0);
  EXPECT_EQ(ComPortOpen(5, 9600), -1);  // not a terminal
}
#endif

}  // namespace
