// The run end procedure of "HW@DEINIT": it closes the handset's test run
// (CurrentRun()) and gives AT_MMI_TEST its result.
#pragma once

#include <string>

namespace dispatch {

// 0 when the pass or fail mark was written into the handset's serial
// record; -1 when the run could not be closed that far.
int RunEndProcedure();

// What the last session start item did: a run whose session start failed
// has not read its handset's serial record, and the texts still held are an
// earlier handset's. The session start item notes Failed when it begins and
// Passed when it has read the record.
enum class SessionStartState { NotRun, Passed, Failed };
void NoteSessionStart(SessionStartState state);
SessionStartState LastSessionStart();

// The byte at index 58 of the serial record carries the run's flag, 'Y'
// passed or 'N' failed; a shorter record is filled with blanks up to it.
constexpr size_t kMarkIndex = 58;
void MarkSerialRecord(std::string& record, bool runFailed);

// Back to the load-time state (for tests).
void ResetRunEnd();

}  // namespace dispatch
