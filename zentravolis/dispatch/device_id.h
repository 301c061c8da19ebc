// The device ID item: asks the fixture controller for its identifier and
// files it beside the station's program, one file per window and identifier.
#pragma once

#include <string>

#include "dispatch/test_catalogue.h"
#include "dispatch/test_context.h"

namespace dispatch {

// 24 HW@GETID. A refused identifier (one that is no plain file name, so it
// could put the file elsewhere) gives TR_FAIL and says so in the result text.
TestResult DeviceIdItem(CTestArgs& args, std::string& resultText);

extern const char kDeviceIdRefusedText[];

}  // namespace dispatch
