// What a test item is given and what it gives back: the result codes, the
// handler's own copy of the item (CTestArgs), and the item context through
// which a handler reaches the operator, the run log, the handset's serial
// texts, the dialog block and the fixture's port. Items see the plug-in only
// through this header; the dispatcher provides the context.
#pragma once

#include <cstddef>
#include <string>

#include "platform/zv_station.h"

namespace kinds {

enum TestResult : int {
  TR_OK = ZV_RESULT_OK,
  TR_FAIL = 1,
  TR_TIMEOUT = 2,
  TR_AT_CMD_FAIL = ZV_RESULT_AT_CMD_FAIL,
  TR_AT_FAIL = ZV_RESULT_AT_FAIL,
  TR_BAD_ARM_CMD = ZV_RESULT_BAD_ARM_CMD,
  TR_PARAM_ERROR = 6,
  TR_LCM_DATA_PIN = 7,
  TR_LCM_FUNC_PIN = 8,
  TR_CAPTURE_FAIL = 9,
  TR_READ_PHOTO_FAIL = 10,
  TR_SIM1 = 11,
  TR_SIM2 = 12,
  TR_SIM1_2 = 13,
  TR_PORT_SWITCH_FAIL = ZV_RESULT_PORT_SWITCH_FAIL,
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

constexpr int kResultCount = 25;

// The handler's own copy of the item: it may change it (fixture handlers
// append their parameter tags to `command`), and the change goes nowhere.
struct CTestArgs {
  std::string name;        // display name of the test id
  std::string command;     // command text of the test id
  std::string params;      // the host's item parameter block, unchanged
  int timeoutMs = 0;       // the item's "Timeout"; never negative (the dispatcher refuses it)
  int window = 0;          // the test station window
  bool subCamera = false;  // the secondary camera's items
};

constexpr size_t kDialogTextSize = 128;

// Filled by the dispatcher's set-up ("pUI", "Window", "BkRgbColor") and by
// an operator-confirmed item (`prompt`); read by the dialog threads, which
// are started only after it has been written.
struct DialogRequest {
  char parentRef[kDialogTextSize];
  char windowName[kDialogTextSize];
  char bkColor[kDialogTextSize];
  char prompt[kDialogTextSize];
};

// How the last session start item ended: a run whose session start failed
// has not read its handset's serial record, and the texts still held are an
// earlier handset's. The session start item notes Failed when it begins and
// Passed when it has read the record.
enum class SessionStartState { NotRun, Passed, Failed };

// The handset's serial record as the last session start item read it, and
// the serial number cut from it at its first blank; empty at load.
struct HandsetTexts {
  std::string serialRecord;
  std::string serialNumber;
  SessionStartState sessionStart = SessionStartState::NotRun;
};

// What an item's verdict rests on, given back beside its code and text. The
// item context fills it as the item runs: the last request of the plug-in's
// own with the line that decided it (and the last that failed), the
// operator's answer with its question or picture. An item whose verdict
// rests on something else says so itself (the picture compared).
struct ItemEvidence {
  struct Exchange {
    int verdict = ZV_REPLY_NONE;  // a ZvReplyVerdict
    std::string request;          // without its CR LF
    std::string reply;            // the deciding line as received, without its CR LF
    bool cut = false;             // the request or the line was longer than kept
  };
  Exchange last;    // the item's last request
  Exchange failed;  // its last request that failed or timed out
  int answer = 0;   // 1, 2 or 3; 0 when nobody was asked
  std::string question;
  std::string picture;
};

// Everything of the plug-in an item may use besides its arguments, the host
// parameters (host/) and the serial transport (transport/).
class ItemContext {
 public:
  // A text for the operator, through the station's message callback.
  virtual void Message(const std::string& text) = 0;
  // One time-stamped line of the station window's run log; a CR or LF in
  // the text is written as \r or \n, so the line stays one line.
  virtual void LogLine(const std::string& text) = 0;
  // The same kind of line, appended to another file (created when absent).
  virtual void StampedLine(const std::string& fileName, const std::string& text) = 0;
  virtual HandsetTexts& Handset() = 0;
  virtual DialogRequest& Dialog() = 0;
  // A yes/no question to the operator, and the picture file to judge: the
  // answer 1 (yes, a good photo), 2 (no) or 3 (window closed, or no window
  // could show the question); only 1 is a pass.
  virtual int AskOperator(const std::string& question) = 0;
  virtual int AskAboutPicture(const std::string& path) = 0;
  // The port whose RTS line switches between the fixture controller and
  // the handset.
  virtual int ControllerPort() const = 0;
  // This item's evidence so far; cleared before each item.
  virtual ItemEvidence& Evidence() = 0;

 protected:
  ~ItemContext() = default;
};

// A test kind's handler: it gets the item context, its own copy of the
// item's arguments and the result text to fill, and returns a code 0..24.
using TestHandler = TestResult (*)(ItemContext& context, CTestArgs& args, std::string& resultText);

}  // namespace kinds
