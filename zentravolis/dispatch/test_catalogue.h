// The test catalogue: the 33 test kinds the plug-in can run (command text,
// display name, handler, indexed by test id) and the 25 result codes with
// their messages. Texts are GBK.
#pragma once

#include <string>

namespace dispatch {

struct CTestArgs;

enum TestResult : int {
  TR_OK = 0,
  TR_FAIL = 1,
  TR_TIMEOUT = 2,
  TR_AT_CMD_FAIL = 3,
  TR_AT_FAIL = 4,
  TR_BAD_ARM_CMD = 5,
  TR_PARAM_ERROR = 6,
  TR_LCM_DATA_PIN = 7,
  TR_LCM_FUNC_PIN = 8,
  TR_CAPTURE_FAIL = 9,
  TR_READ_PHOTO_FAIL = 10,
  TR_SIM1 = 11,
  TR_SIM2 = 12,
  TR_SIM1_2 = 13,
  TR_PORT_SWITCH_FAIL = 14,
  TR_ALLOC_FAIL = 15,
  TR_PHOTO_INVALID = 16,
  TR_OPEN_FILE_FAIL = 17,
  TR_TCARD = 18,
  TR_CONFIG_PARAM = 19,
  TR_OPEN_DIR_FAIL = 20,
  TR_NO_MP3 = 21,
  TR_INVALID_FILE = 22,
  TR_DISK_SPACE = 23,
  TR_UNKNOWN = 24,
};

constexpr int kTestCount = 33;
constexpr int kResultCount = 25;

// Test ids the dispatcher treats on its own.
constexpr int kCameraManualId = 8;      // "HW@CMR": its message is always "N/A"
constexpr int kTouchScreenId = 3;       // "HW@TCH": its handler's text is always shown
constexpr int kSessionStartId = 18;     // "HW@INIT"
constexpr int kRunEndId = 19;           // "HW@DEINIT"

// A test kind's handler: it gets its own copy of the item's arguments and
// the result text to fill, and returns a result code 0..24.
using TestHandler = TestResult (*)(CTestArgs& args, std::string& resultText);

// For a test id 0..32; null (or a null handler) outside.
const char* CommandText(int id);
const char* DisplayName(int id);
TestHandler Handler(int id);

// The message of a result code 0..24; null outside.
const char* ResultMessageText(int code);

// The handler of a test kind whose item is not part of this build: it
// reports TR_UNKNOWN and says so in the result text.
TestResult NotAvailableItem(CTestArgs& args, std::string& resultText);
extern const char kNotAvailableText[];

// The command map and the result-message map, built by the dispatcher's
// first-call set-up from the sequences above; empty before.
void BuildLookupMaps();
void ClearLookupMaps();
// Exact, case-sensitive lookup in the command map; false when not found.
bool FindCommand(const std::string& command, int* id);
// The result-message map's entry; null when the code has none.
const char* FindResultMessage(int code);

// For tests only: put a handler of their own into a slot, and back.
void OverrideHandler(int id, TestHandler handler);
void RestoreHandlers();

}  // namespace dispatch
