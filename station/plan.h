// A test plan: the station's settings and the items to run on every
// handset, in order, read from an XML file with the same XML library the
// host library uses. The station turns each item into the item parameter
// block that the plug-in reads through the host library.
//
//   <TestPlan>
//     <Station SerialPort="COM5" Baudrate="115200" TarVer="V1.02.0" Window="1"
//              pUI="0" BkRgbColor="12632256" Timeout="5000">
//       <Results file="results.db"/>          station-only settings
//       <Port name="COM5" device="/dev/ttyUSB0"/>
//     </Station>
//     <Item TestCMD="HW@INIT" KeyPressTime="1500" IsTestTorch="0" IsTestMultiLed="0"/>
//     <Item TestCMD="HW@KBD"><ROW>8</ROW><COL>8</COL></Item>
//     <Item TestCMD="HW@DEINIT"/>
//   </TestPlan>
//
// The attributes of <Station> are inherited by every item; an item's own
// parameter (an attribute, or a child element of that name) wins.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "item_kinds.h"

namespace zvstation {

struct PlanParam {
  std::string name;
  std::string value;  // UTF-8, as written
  int line = 0;
};

struct PlanItem {
  int line = 0;
  std::string command;              // its TestCMD
  const ItemKind* kind = nullptr;
  std::vector<PlanParam> own;       // as written on the item
  bool tested = true;               // IsTest reads non-zero
  bool hasRefSize = false;          // a music item that also checks the drive space
  long long timeoutMs = 0;          // its Timeout, as the plug-in reads it (the leading number)
  std::string block;                // the item parameter block, GBK
};

struct PortDevice {
  int com = 0;
  std::string device;  // a path the station reads: relative to the plan's folder
  int line = 0;
};

struct SimulatorSetting {
  bool set = false;
  std::vector<std::string> profiles;  // relative to the plan's folder
  int retests = 1;
  int com = 0;  // 0: the controller port
  int line = 0;
};

struct Plan {
  std::string file;    // as given
  std::string folder;  // the plan's folder, where relative input paths start
  std::vector<PlanParam> station;  // the attributes of <Station>
  std::string plugin;              // <Plugin file>, relative to the folder
  std::string results;             // <Results file>, relative to the work folder
  std::string lineDb;              // <Results line>: the line's PostgreSQL (libpq conninfo)
  std::string stationName;         // <Results station>: the station's name in the rows
  int handsets = -1;               // <Handsets count>; -1: not set
  std::vector<PortDevice> ports;
  SimulatorSetting simulator;
  // <Run afterFailedStart="continue">: a handset whose session start failed
  // is run to the end, as before; by default its run ends there.
  bool continueAfterFailedStart = false;
  std::vector<PlanItem> items;
  std::vector<std::string> warnings;  // "FILE:LINE: warning: ..."

  int controllerCom = 0;  // SerialPort
  int mobileCom = 0;      // SerialPortMobile, 0 when not set
  std::string StationValue(const std::string& name) const;  // UTF-8, "" when unset
};

// Reads the plan in `text`; `file` names it in messages, `folder` is where
// its relative input paths start. False with one line "FILE:LINE: ..." in
// `error` for the first problem.
bool ParsePlan(const std::string& text, const std::string& file, const std::string& folder,
               Plan& plan, std::string& error);
// The same from a file.
bool LoadPlan(const std::string& path, Plan& plan, std::string& error);

// The item parameter block for (name, GBK value) pairs, in their order.
std::string ItemBlock(const std::vector<std::pair<std::string, std::string>>& params);

// The number of a port name "COM1" .. "COM127"; 0 for anything else.
int ComNumber(const std::string& name);

// A count written as plain decimal digits, at most `max`.
bool ParseCount(const std::string& s, int max, int& out);

}  // namespace zvstation
