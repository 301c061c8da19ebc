// The run end procedure of "HW@DEINIT": it closes the handset's test run
// (State().run) and gives AT_MMI_TEST its result.
#pragma once

#include <string>

namespace dispatch {

// 0 when the pass or fail mark was written into the handset's serial
// record; -1 when the run could not be closed that far.
int RunEndProcedure();

// The byte at index 58 of the serial record carries the run's flag, 'Y'
// passed or 'N' failed; a shorter record is filled with blanks up to it.
constexpr size_t kMarkIndex = 58;
void MarkSerialRecord(std::string& record, bool runFailed);

}  // namespace dispatch
