// The test kinds of the plug-in: for each, its test id, command text,
// display name, the item parameters it reads (with their value types), the
// requests it sends to the fixture controller and its floor (the least time
// a passing item spends in the plug-in's polls and pauses, for some kinds
// plus the item's own time limit). The rows are in
// kind_table.inc, which also names each kind's handler for the catalogue.
//
// Header only, and plain constant data, so that the plug-in, the station and
// the simulator read the same rows. Texts are in the execution character
// set of whoever includes it: GBK in the plug-in, UTF-8 in the station.
#pragma once

#include <cstddef>

namespace kinds {

constexpr int kTestCount = 33;

// Test ids the dispatcher treats on its own.
constexpr int kTouchScreenId = 3;       // "HW@TCH": its handler's text is always shown
constexpr int kCameraManualId = 8;      // "HW@CMR": its message is always "N/A"
constexpr int kSessionStartId = 18;     // "HW@INIT"
constexpr int kRunEndId = 19;           // "HW@DEINIT"
constexpr int kSecondaryCameraManualId = 30;  // "HW@SCMR"
constexpr int kSecondaryCameraAutoId = 31;    // "HW@SCMRAUTO"

// What a parameter's text must hold, for whoever checks a plan before the
// plug-in reads it.
enum class ValueType {
  Text,      // any text
  Decimal,   // a decimal integer
  TimeMs,    // a non-negative decimal number of milliseconds
  HexMask,   // hexadecimal digits, "0x" allowed in front
  Flag,      // 0 or 1 (the plug-in reads the leading decimal number, not 0 is on)
  BaudRate,  // a positive decimal line speed
  PortName,  // "COM" and a port number
  Colour,    // a Windows colour value as a decimal number (0x00BBGGRR), read from the first character
};

constexpr const char* ValueTypeName(ValueType type) {
  switch (type) {
    case ValueType::Text: return "text";
    case ValueType::Decimal: return "decimal number";
    case ValueType::TimeMs: return "time in ms";
    case ValueType::HexMask: return "hex mask";
    case ValueType::Flag: return "0 or 1";
    case ValueType::BaudRate: return "baud rate";
    case ValueType::PortName: return "port name";
    case ValueType::Colour: return "colour, decimal";
  }
  return "text";
}

// How a fixture request carries a parameter.
enum class TagForm {
  None,    // read by the handler itself, not sent as a tag
  Valued,  // " /TAG value"
  Bare,    // the parameter's own value is the tag
  Flag,    // " /TAG" when the parameter reads non-zero, nothing otherwise
};

struct ParamSpec {
  const char* name;  // the host parameter
  ValueType type;
  bool required;     // missing: TR_CONFIG_PARAM before anything is sent
  TagForm form;
  const char* tag;   // Valued and Flag
  const char* meaning;
};

struct ParamList {
  const ParamSpec* items;
  size_t count;
  constexpr const ParamSpec* begin() const { return items; }
  constexpr const ParamSpec* end() const { return items + count; }
};

template <size_t N>
constexpr ParamList Params(const ParamSpec (&items)[N]) {
  return {items, N};
}
constexpr ParamList kNoParams = {nullptr, 0};

// The request words a kind sends to the fixture controller; `own`: its
// command text is one of them.
struct RequestList {
  bool own;
  const char* const* items;
  size_t count;
  constexpr const char* const* begin() const { return items; }
  constexpr const char* const* end() const { return items + count; }
};

template <size_t N>
constexpr RequestList Requests(const char* const (&items)[N]) {
  return {false, items, N};
}
constexpr RequestList kOwnRequest = {true, nullptr, 0};
constexpr RequestList kNoRequests = {false, nullptr, 0};

struct TestKind {
  int id;
  const char* command;  // "HW@KBD"
  const char* name;     // display name
  ParamList params;     // the kind's own, beyond the common ones
  RequestList requests;
  int floorMs;          // polls and pauses of a passing item
  bool floorPlusTimeout;  // ... and the item's own "Timeout" on top of floorMs
  int floorListings;    // the photo walk's folder listings floorMs counts (0: no walk)
  const char* floorWhy; // what the floor is made of
  bool built;           // false while its row names NotAvailableItem as handler
  bool asksOperator;    // the item waits for the operator's answer
};

// A row's floor: fixed, or the item's "Timeout" plus a fixed part.
struct KindFloor {
  int ms;
  bool plusTimeout;
  int listings;
  constexpr KindFloor(int fixedMs, bool timeout = false, int walkListings = 0)
      : ms(fixedMs), plusTimeout(timeout), listings(walkListings) {}
};
constexpr KindFloor TimeoutPlus(int ms) { return KindFloor(ms, true); }

// The camera items walk the handset's folders for the photo: on the
// shortest path (one drive, its photo folder) four listings, the root
// before the shot and the root, the drive and the folder after it. Each
// further listing a handset's folders call for costs its pause and its
// poll.
constexpr int kPhotoWalkListings = 4;
constexpr int kListingMs = 300;
constexpr KindFloor PhotoWalk(KindFloor f) { return KindFloor(f.ms, f.plusTimeout, kPhotoWalkListings); }

// Whether a row's handler, as written in the row, is the stand-in of a kind
// whose item is not built yet.
constexpr bool IsStandIn(const char* handler) {
  const char* standIn = "NotAvailableItem";
  size_t i = 0;
  for (; handler[i] && standIn[i]; ++i)
    if (handler[i] != standIn[i]) return false;
  return handler[i] == standIn[i];
}

constexpr bool SameText(const char* a, const char* b) {
  size_t i = 0;
  for (; a[i] && b[i]; ++i)
    if (a[i] != b[i]) return false;
  return a[i] == b[i];
}

// Whether a row's handler puts a question to the operator and waits for it.
constexpr bool AsksOperator(const char* handler) {
  for (const char* asking : {"fixture::ConfirmedItem", "camera::CameraManualItem", "camera::CameraSpecialItem",
                             "camera::MakeRefImageItem"})
    if (SameText(handler, asking)) return true;
  return false;
}

// The dispatcher's first call sends these before any item.
constexpr const char* kSetupRequests[] = {"INVALID_CMD", "HW@GETVER"};
// ... and spends one poll on each.
constexpr int kSetupFloorMs = 200;
// A command transaction reads its first reply one poll after the write.
constexpr int kPollMs = 100;

// Read by the dispatcher for every item.
constexpr ParamSpec kCommonParams[] = {
    {"TestCMD", ValueType::Text, true, TagForm::None, nullptr,
     "the item's kind, one of the commands listed here"},
    {"IsTest", ValueType::Flag, true, TagForm::None, nullptr,
     "0 skips the item (it reports nothing); the station supplies 1 when unset"},
    {"Timeout", ValueType::TimeMs, true, TagForm::None, nullptr,
     "the item's time limit in milliseconds"},
};

// Read by the set-up and the port exports: set once for the station.
constexpr ParamSpec kStationParams[] = {
    {"SerialPort", ValueType::PortName, false, TagForm::None, nullptr,
     "the fixture controller's port, COM1 to COM127"},
    {"SerialPortMobile", ValueType::PortName, false, TagForm::None, nullptr,
     "a direct port to the handset (opened and closed, not used)"},
    {"Baudrate", ValueType::BaudRate, false, TagForm::None, nullptr,
     "line speed of the ports, e.g. 115200"},
    {"TarVer", ValueType::Text, true, TagForm::None, nullptr,
     "the fixture controller version the plan is for; checked up to its last dot"},
    {"Window", ValueType::Decimal, false, TagForm::None, nullptr,
     "the test station window number; names the run log Tolvaren_WindowN.log"},
    {"pUI", ValueType::Text, false, TagForm::None, nullptr,
     "the station window's reference for the plug-in's dialogs (0 here)"},
    {"BkRgbColor", ValueType::Colour, false, TagForm::None, nullptr,
     "the dialogs' background colour: a decimal number, red + 256 x green + 65536 x blue "
     "(12632256 is grey, C0C0C0; 0 the standard look; 0xC0C0C0 would read as 0)"},
};

// The kinds' own parameters, in the order their handlers read them (for
// fixture items: the order of the tags in the request).
constexpr ParamSpec kLcmParams[] = {
    {"LcmType", ValueType::Text, true, TagForm::Bare, nullptr,
     "display module type, sent as a bare tag (e.g. MONO)"},
    {"LcmFunPin", ValueType::Decimal, true, TagForm::Valued, "FUN",
     "function pin selection, sent with /FUN"},
};
constexpr ParamSpec kBacklightParams[] = {
    {"BltMaskVal", ValueType::HexMask, true, TagForm::Valued, "MSK",
     "backlight mask, sent with /MSK"},
};
constexpr ParamSpec kKeypadParams[] = {
    {"ROW", ValueType::Decimal, true, TagForm::Valued, "ROW",
     "rows of the key matrix, sent with /ROW"},
    {"COL", ValueType::Decimal, true, TagForm::Valued, "COL",
     "columns of the key matrix, sent with /COL"},
    {"RowMaskVal", ValueType::HexMask, false, TagForm::Valued, "RMK", "row mask, sent with /RMK"},
    {"ColMaskVal", ValueType::HexMask, false, TagForm::Valued, "CMK",
     "column mask, sent with /CMK"},
};
constexpr ParamSpec kSpeakerParams[] = {
    {"IsTestSpk1", ValueType::Flag, true, TagForm::Flag, "SP1", "1: test speaker 1 (/SP1)"},
    {"IsTestSpk2", ValueType::Flag, true, TagForm::Flag, "SP2", "1: test speaker 2 (/SP2)"},
    {"IsTestSpk3", ValueType::Flag, true, TagForm::Flag, "SP3", "1: test speaker 3 (/SP3)"},
};
constexpr ParamSpec kEarphoneParams[] = {
    {"ConnectType", ValueType::Text, false, TagForm::Bare, nullptr,
     "earphone connection type, sent as a bare tag"},
};
constexpr ParamSpec kReferencePictureParams[] = {
    {"LimitFileName", ValueType::Text, true, TagForm::None, nullptr,
     "folder and name prefix of the reference picture (+ RefImg.jpg)"},
};
constexpr ParamSpec kMotorParams[] = {
    {"MotCtrlType", ValueType::Text, true, TagForm::Bare, nullptr,
     "motor control type, sent as a bare tag"},
};
constexpr ParamSpec kSimParams[] = {
    {"IsSingleCard", ValueType::Flag, false, TagForm::None, nullptr,
     "1: the product has one SIM slot"},
};
// The announcement: the power key time, then the handler's own "/TMT", then
// the checks the controller makes during the run.
constexpr ParamSpec kSessionStartParams[] = {
    {"KeyPressTime", ValueType::TimeMs, true, TagForm::Valued, "PWT",
     "power key press time, sent with /PWT"},
    {"IsTestTorch", ValueType::Flag, true, TagForm::Flag, "HLD",
     "1: the fixture checks the torch (/HLD)"},
    {"IsTestMultiLed", ValueType::Flag, true, TagForm::Flag, "MCL",
     "1: the fixture checks the three-colour LED (/MCL)"},
    {"IsTestRunLed", ValueType::Flag, false, TagForm::Flag, "RUN",
     "1: the fixture checks the running lights (/RUN)"},
    {"IsHaveCharge", ValueType::Flag, false, TagForm::Flag, "CHG",
     "1: the fixture checks charging (/CHG)"},
};
constexpr ParamSpec kMusicParams[] = {
    {"MusicPath", ValueType::Text, true, TagForm::None, nullptr,
     "music folder on the handset, e.g. D:\\Audio"},
    {"RefSize", ValueType::Decimal, false, TagForm::None, nullptr,
     "expected drive space; without it the space is not checked"},
    {"Driver", ValueType::Text, false, TagForm::None, nullptr,
     "drive of the space query (C to G); needed with RefSize"},
    {"DiffVal", ValueType::Decimal, false, TagForm::None, nullptr,
     "allowed deviation from RefSize (default 5120)"},
};
constexpr ParamSpec kExtendedBacklightParams[] = {
    {"BackGroundPin", ValueType::Decimal, true, TagForm::Valued, "PIN",
     "backlight pins, sent with /PIN"},
    {"RefVoltage", ValueType::Decimal, true, TagForm::Valued, "ERF",
     "reference voltage, sent with /ERF"},
};
// The controller waits the host's "Timeout" for the operator's key presses,
// so the common parameter is sent as well.
constexpr ParamSpec kSideKeyParams[] = {
    {"NumOfSideKey", ValueType::Decimal, true, TagForm::Valued, "NUM",
     "number of side keys, sent with /NUM"},
    {"Timeout", ValueType::TimeMs, true, TagForm::Valued, "TIM",
     "the item's time limit, also sent with /TIM"},
};

constexpr const char* kThreeColourLightRequests[] = {"HW@KLTON", "HW@KLTOFF"};

constexpr TestKind kTestKinds[] = {
#define ZV_KIND(id, command, name, handler, params, requests, floorMs, floorWhy) \
  {id, command, name, params, requests, KindFloor(floorMs).ms, KindFloor(floorMs).plusTimeout, \
   KindFloor(floorMs).listings, floorWhy, \
   !IsStandIn(#handler), AsksOperator(#handler)},
#include "kinds/kind_table.inc"
#undef ZV_KIND
};

static_assert(sizeof kTestKinds / sizeof kTestKinds[0] == kTestCount,
              "one row for every test id");

constexpr bool IdsAreRowNumbers() {
  for (int i = 0; i < kTestCount; ++i)
    if (kTestKinds[i].id != i) return false;
  return true;
}
static_assert(IdsAreRowNumbers(), "the rows are in test id order");

}  // namespace kinds
