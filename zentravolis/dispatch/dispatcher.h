// AT_MMI_TEST: one call runs one test item of the station's test plan, and
// the calls of one handset, from "HW@INIT" to "HW@DEINIT", form its test run.
#pragma once

#include <string>

#include "dispatch/record_file.h"
#include "host/host_library.h"
#include "platform/win32_types.h"

namespace dispatch {

// The item's result code; 0 for an untested item; -1 when the set-up, the
// item's configuration or the switch of the serial path fails.
int RunMmiTest(const char* params, MsgCallback callback, void* context);

// The state of the handset's test run, kept between calls.
struct TestRun {
  TextList failed;         // commands dispatched in this run that have not passed
  TextList retest;         // commands still to retest, from the error record
  bool retestMode = false;
  int linkFailures = 0;    // items of this run that ended with 3, 4 or 5
  DWORD runStart = 0;      // tick of the last session start item
  std::string runErrorText;
  std::string recordPath;  // the handset's error record; empty when it has none usable
  std::string hardwareVersion;  // never filled; uploaded as "HardVersion="
};
TestRun& CurrentRun();

// What the set-up took from its call, for every later message of the plug-in.
bool SetupDone();
MsgCallback SavedCallback();
void* SavedContext();
// Shows `text` to the operator through the saved callback.
void Message(const std::string& text);
int WindowNumber();
const std::string& RunLogFileName();

// The error record's path for a serial number: "MmiErrDir\" + the number,
// or empty when the number is not a plain file name.
std::string RecordPathFor(const std::string& serialNumber);

// For tests only: run `procedure` for "HW@DEINIT" instead of the run end
// procedure (null puts it back); and the plug-in's load-time dispatch state.
using RunEndEntry = int (*)();
void OverrideRunEnd(RunEndEntry procedure);
void ResetDispatcher();

}  // namespace dispatch
