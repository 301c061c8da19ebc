// The device ID item: asks the fixture controller for its identifier and
// files it beside the station's program, one file per window and identifier.
#pragma once

#include <string>

#include "dispatch/test_catalogue.h"
#include "dispatch/test_context.h"

namespace dispatch {

// 24 HW@GETID. An identifier that is no plain file name (it could put the
// file elsewhere) is not filed; the run log says so, and the item passes.
TestResult DeviceIdItem(CTestArgs& args, std::string& resultText);

extern const char kDeviceIdRefusedText[];

}  // namespace dispatch
