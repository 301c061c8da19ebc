#include "dispatch/run_end.h"

#include <cstring>

#include "dispatch/dispatcher.h"
#include "dispatch/plugin_state.h"
#include "dispatch/record_file.h"
#include "dispatch/item_catalogue.h"
#include "host/host.h"
#include "platform/platform.h"
#include "transport/transport.h"

namespace dispatch {

using namespace kinds;

namespace {

constexpr size_t kReplySize = 128;
constexpr unsigned int kWriteTimeoutMs = 1000;  // per attempt; AtCommandRetry makes five

const char kUnknownCommand[] = "Could not find this command\r\n";
const char kNoSerialRecord[] = "Get SN failed!";
const char kWritten[] = "写SN成功！";
const char kWriteFailed[] = "写SN失败！";
const char kHandsetUnknown[] =
    "SN not read in this run: no error record filed and no SN mark written!\r\n";
const char kRecordUnsafe[] =
    "SN record holds a quote or a line end: not written back to the handset!\r\n";

const char kRecordNotSaved[] = "Error record not saved: ";
const char kRecordNotRemoved[] = "Error record not removed: ";

bool RecordFolderExists() {
  const DWORD attributes = plat::GetFileAttributesA(kRecordFolderName);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The operator and the run log are told, with the reason: the evidence of
// this run is not where the next run looks for it.
void SayRecordProblem(const char* what, const std::string& why) {
  Message(what + why + "\r\n");
  ItemServices().LogLine(what + why);
}

// A quote would end the record inside the write command, and a line end
// would send the rest of it to the handset as a command of its own.
bool BreaksTheWriteCommand(const std::string& record) {
  return record.find_first_of("\"\r\n") != std::string::npos;
}

}  // namespace

void MarkSerialRecord(std::string& record, bool runFailed) {
  const char flag = runFailed ? 'N' : 'Y';
  if (record.size() < kMarkIndex) record.append(kMarkIndex - record.size(), ' ');
  if (record.size() == kMarkIndex)
    record.push_back(flag);
  else
    record[kMarkIndex] = flag;
}

int RunEndProcedure() {
  TestRun& run = State().run;
  HandsetTexts& handset = State().handset;
  // After a failed session start the serial texts and the record path are
  // an earlier handset's: filing this run under them, or marking them, would
  // pass or fail a handset that is no longer in the fixture.
  const bool handsetKnown = handset.sessionStart != SessionStartState::Failed;

  // Recorded items that this retest never reached have not passed either:
  // they fail the run, rather than letting a handset pass without the test
  // it failed. The plan may no longer reach them at all (an item removed,
  // or moved before another), so the record is written to make the next
  // run of this handset a full test: "HW@INIT" first, as after a run whose
  // session start failed.
  TextList failed = run.failed;
  const bool unreached = run.retestMode && !run.retest.empty();
  if (unreached) failed.insert(failed.end(), run.retest.begin(), run.retest.end());

  CRecordFile record(run.recordPath);
  std::string summary;
  bool runFailed = false;
  if (!failed.empty()) {
    int firstId = -1;
    if (!FindCommand(failed.front(), &firstId)) {
      // The run is over all the same: its retest must not carry over and
      // hold back every item of the handsets that follow.
      run.failed.clear();
      run.retest.clear();
      run.retestMode = false;
      Message(kUnknownCommand);
      return -1;
    }
    // The station keeps no hardware version: its field stays empty.
    summary = std::string("HardVersion=|ERRCODE=") + DisplayName(firstId) +
              "|ERRMSG=" + run.runErrorText;
    TextList filed = failed;
    if (unreached) filed.insert(filed.begin(), CommandText(kSessionStartId));
    std::string why;
    if (handsetKnown && record.SetLines(filed)) {
      if (run.recordPath.empty())
        why = RecordNameProblem(handset.serialNumber);
      else
        record.Save(&why);
    }
    // A station without the folder keeps no records, by its own choice;
    // one with it has lost the evidence of a failed handset, and says so.
    if (!why.empty() && RecordFolderExists()) SayRecordProblem(kRecordNotSaved, why);
    run.failed.clear();
    runFailed = true;
  } else if (handsetKnown && !record.Remove() && !run.recordPath.empty() &&
             plat::GetFileAttributesA(run.recordPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
    // Left in place, the old failures would still speak for this handset.
    SayRecordProblem(kRecordNotRemoved, run.recordPath + " is still there (a folder, or not ours to delete)");
  }

  const DWORD runSeconds = static_cast<DWORD>(plat::GetTickCount() - run.runStart) / 1000u;
  // The run is uploaded in any case; a handset whose number was not read
  // goes in without one rather than under another handset's.
  const std::string serial = handsetKnown ? handset.serialNumber : std::string();
  host::PutRunSummary(ZV_STATION_TAG, serial.c_str(), runFailed ? 1 : 0,
                      static_cast<int>(runSeconds), summary.c_str(), WindowNumber());

  run.retest.clear();
  run.retestMode = false;

  if (!handsetKnown) {
    Message(kHandsetUnknown);
    return -1;
  }
  std::string& serialRecord = handset.serialRecord;
  if (serialRecord.empty()) {
    Message(kNoSerialRecord);
    return -1;
  }
  if (BreaksTheWriteCommand(serialRecord)) {
    Message(kRecordUnsafe);
    return -1;
  }

  transport::ComPortSelectHandset(transport::ControllerPort());
  MarkSerialRecord(serialRecord, runFailed);
  const std::string command = "AT+EGMR=1,5,\"" + serialRecord + "\"";
  char reply[kReplySize];
  std::memset(reply, 0, sizeof reply);
  if (transport::AtCommandRetry(command.c_str(), reply, sizeof reply, kWriteTimeoutMs) ==
      transport::AT_OK) {
    Message(kWritten);
    return 0;
  }
  Message(kWriteFailed);
  return -1;
}

}  // namespace dispatch
