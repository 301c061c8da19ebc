// AT_MMI_TEST: one call runs one test item of the station's test plan, and
// the calls of one handset, from "HW@INIT" to "HW@DEINIT", form its test run.
#pragma once

#include <string>

#include "dispatch/outcome.h"
#include "dispatch/plugin_state.h"
#include "host/host.h"

namespace dispatch {

// The item's result code; 0 for an untested item; -1 when the set-up, the
// item's configuration or the switch of the serial path fails. Every call
// hands one outcome record to the host's observer (dispatch/outcome.h).
int RunMmiTest(const char* params, MsgCallback callback, void* context);

TestRun& CurrentRun();
bool SetupDone();
// Shows `text` to the operator through the saved callback.
void Message(const std::string& text);
int WindowNumber();
const std::string& RunLogFileName();

// The error record's path for a serial number: "MmiErrDir\" + the number,
// or empty when the number is not a plain file name.
std::string RecordPathFor(const std::string& serialNumber);
// Why a serial number names no error record; empty when it names one.
std::string RecordNameProblem(const std::string& serialNumber);

// For tests only: run `procedure` for "HW@DEINIT" instead of the run end
// procedure (null puts it back).
void OverrideRunEnd(RunEndEntry procedure);

}  // namespace dispatch
