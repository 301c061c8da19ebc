// The run end procedure of "HW@DEINIT": it closes the handset's test run
// (CurrentRun()) and gives AT_MMI_TEST its result.
#pragma once

namespace dispatch {

int RunEndProcedure();

}  // namespace dispatch
