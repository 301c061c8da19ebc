#include "dispatch/dispatcher.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dispatch/outcome.h"
#include "dispatch/run_end.h"
#include "dispatch/run_log.h"
#include "dispatch/item_catalogue.h"
#include "dispatch/item_run.h"
#include "kinds/result_table.h"
#include "platform/file_names.h"
#include "platform/platform.h"
#include "transport/transport.h"

namespace dispatch {

using namespace kinds;

namespace {

constexpr size_t kReplySize = 128;
constexpr unsigned int kProbeTimeoutMs = 500;
constexpr unsigned int kVersionTimeoutMs = 1000;
constexpr size_t kPrefixLength = 3;  // "HW@"

const char kVersionReadFailed[] = "读控制器版本号失败";
const char kNoTargetVersion[] = "Error to config Target version!";
const char kVersionMismatch[] = "项目版本不匹配!";
const char kNoTimeout[] = "Error to config Timeout!\r\n";
const char kNoIsTest[] = "Error to config IsTest item!\r\n";
const char kBadCommand[] = "Error to config command item!\r\n";
const char kSwitchFailed[] = "Switch serial port failed!\r\n";
const char kRecordRefused[] = "Error record skipped: SN is not a valid file name!";
const char kWindowRefused[] = "Window name unusable in a file name; run log uses the window number\r\n";
const char kNotApplicable[] = "N/A";
const char kNegativeTimeout[] = "Timeout is negative";

// The last text the dispatcher or the run end showed: a run end's record
// says why it failed.
std::string lastSaid;

// Everything up to the last "."; false when there is none.
bool VersionHead(const std::string& version, std::string* head) {
  size_t dot = version.rfind('.');
  if (dot == std::string::npos) return false;
  *head = version.substr(0, dot);
  return true;
}

// The first call's set-up: the controller must run firmware of the
// project's version line before any item is trusted to it.
// Returns null when the set-up passed, else the text that says why not.
const char* RunSetup(const char* params, MsgCallback callback, void* context, char* param,
                     size_t paramSize) {
  SetupState& setup = State().setup;
  setup.callback = callback;
  setup.context = context;
  int port = transport::ControllerPort();
  transport::ComPortSelectController(port);

  char reply[kReplySize] = {0};
  // Flushes whatever half-line the controller still holds from before.
  transport::AtCommand(port, "INVALID_CMD", transport::ReplyForm::Fixture, reply, sizeof reply,
                       kProbeTimeoutMs);
  std::string version;
  if (transport::AtCommand(port, "HW@GETVER", transport::ReplyForm::Fixture, reply, sizeof reply,
                           kVersionTimeoutMs) == transport::AT_OK) {
    version = reply;
    size_t end = version.find("\r\n");
    if (end != std::string::npos) version.erase(end);
  }
  if (version.empty()) return kVersionReadFailed;
  if (!host::FetchParam(params, "TarVer", param, paramSize)) return kNoTargetVersion;
  std::string controllerHead, targetHead;
  if (!VersionHead(version, &controllerHead) || !VersionHead(param, &targetHead) ||
      controllerHead != targetHead)
    return kVersionMismatch;
  Message("Target Version: " + version);

  setup.done = true;
  BuildLookupMaps();
  // A station that crashed in the middle of a save left its first file
  // beside the record; the start clears them all, not only the one of the
  // handset that happens to be tested again.
  CRecordFile::RemoveAbandonedSaves(kRecordFolderName);

  // A missing value leaves the buffer as the read before left it.
  DialogRequest& dialog = State().dialog;
  host::FetchParam(params, "pUI", param, paramSize);
  std::memcpy(dialog.parentRef, param, kDialogTextSize);
  host::FetchParam(params, "Window", param, paramSize);
  std::memcpy(dialog.windowName, param, kDialogTextSize);
  dialog.windowName[kDialogTextSize - 1] = '\0';
  setup.window = std::atoi(dialog.windowName);
  if (plat::HasPathCharacters(dialog.windowName)) {
    // The window name must not send the log into another folder.
    Message(kWindowRefused);
    setup.runLogName = ZV_RUN_LOG_PREFIX + std::to_string(setup.window) + ZV_RUN_LOG_SUFFIX;
  } else {
    setup.runLogName = std::string(ZV_RUN_LOG_PREFIX) + dialog.windowName + ZV_RUN_LOG_SUFFIX;
  }
  host::FetchParam(params, "BkRgbColor", param, paramSize);
  std::memcpy(dialog.bkColor, param, kDialogTextSize);
  dialog.parentRef[kDialogTextSize - 1] = '\0';
  dialog.bkColor[kDialogTextSize - 1] = '\0';
  return nullptr;
}

std::string TimeText(DWORD elapsedMs) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fS", elapsedMs * 0.001);
  return text;
}

// The item's result line, its upload and its record, all from `outcome`.
void ReportItem(ItemOutcome& outcome, const std::string& resultText, DWORD start, CRunLog& log) {
  PluginState& state = State();
  outcome.elapsedMs = plat::GetTickCount() - start;
  outcome.time = TimeText(outcome.elapsedMs);
  const int result = outcome.code;
  std::string message;
  if (outcome.kind == kTouchScreenId)
    message = resultText;
  else if (result == TR_OK || outcome.kind == kCameraManualId)
    message = kNotApplicable;
  else
    message = resultText;
  outcome.text = SingleLine(message);  // device text: it must not end or start a line of the log
  outcome.name = DisplayName(outcome.kind);
  // A code outside the table (a faulty handler) must still read as a failure.
  const char* resultMessage = FindResultMessage(result);
  if (!resultMessage) resultMessage = ResultMessageText(TR_UNKNOWN);
  outcome.message = resultMessage;

  if (result != TR_OK)
    state.run.runErrorText += outcome.name + ":[" + outcome.time + "]" + outcome.text + ";";
  std::string line = ResultTableRow(outcome.name, outcome.message, outcome.time, outcome.text);
  PublishOutcome(outcome, state.setup.window);
  Message(line);
  Message(std::string(kTableRuleLength, '-'));

  std::string info = "item=" + outcome.name + "|msg=" + outcome.text;
  const std::string& command = outcome.command;
  host::PutItemResult(command.c_str() + std::min(kPrefixLength, command.size()),
                      result == TR_OK, outcome.elapsedMs, info.c_str(), state.setup.window);
  if (result != TR_OK) log.WriteRow(line);
}

// A call that shows no result line: its record, then its code.
int Finish(ItemOutcome& outcome, ZvOutcomeStage stage, int code, DWORD start,
           const std::string& said = std::string()) {
  outcome.stage = stage;
  outcome.code = code;
  std::string text = said;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  outcome.text = text;
  outcome.elapsedMs = plat::GetTickCount() - start;
  PublishOutcome(outcome, State().setup.window);
  return code;
}

// Shows `said` to the operator; the call ends with -1.
int Refuse(ItemOutcome& outcome, ZvOutcomeStage stage, const char* said, DWORD start) {
  Message(said);
  return Finish(outcome, stage, -1, start, said);
}

// After a passing session start item: the handset's error record, if it
// has one, decides which items this run retests.
void StartRun(CRunLog& log) {
  TestRun& run = State().run;
  const std::string& serial = State().handset.serialNumber;
  run.recordPath = RecordPathFor(serial);
  if (run.recordPath.empty()) {
    Message(std::string(kRecordRefused) + "\r\n");
    log.WriteLine(kRecordRefused);  // the log adds its own line end
  }
  CRecordFile record(run.recordPath);
  record.RemoveLeftover();
  TextList lines;
  if (record.Exists() && record.Load() && record.GetLines(lines)) {
    // Blank lines (an editor's extra Enter) name nothing and are skipped.
    lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
    // An entry the retest cannot follow would hold back every later item:
    // "HW@INIT" (its run's session start failed, or an earlier retest did
    // not reach all it recorded), "HW@DEINIT", a typo, a command the
    // catalogue does not have. The handset is then tested in full.
    const bool followable = std::all_of(lines.begin(), lines.end(), [](const std::string& entry) {
      int id = -1;
      return FindCommand(entry, &id) && id != kSessionStartId && id != kRunEndId;
    });
    if (followable && !lines.empty()) {
      run.retest = lines;
      run.retestMode = true;
    }
  }
  log.WriteLine(ZV_BANNER_PREFIX + serial +
                " ====================================");
  run.runErrorText.clear();
}

}  // namespace

int RunMmiTest(const char* params, MsgCallback callback, void* context) {
  const DWORD start = plat::GetTickCount();
  if (!params) params = "";  // every parameter then reads as missing
  char param[host::kParamBufferSize] = {0};
  static_assert(host::kParamBufferSize == kDialogTextSize, "set-up copies whole buffers");

  PluginState& state = State();
  const SetupState& setup = state.setup;
  TestRun& run = state.run;
  ItemOutcome outcome;
  if (!setup.done) {
    if (const char* failed = RunSetup(params, callback, context, param, sizeof param)) {
      Message(failed);
      char command[host::kParamBufferSize] = {0};
      if (host::FetchParam(params, "TestCMD", command, sizeof command)) outcome.command = command;
      return Finish(outcome, ZV_STAGE_SETUP_FAILED, -1, start, failed);
    }
  }

  CRunLog log(setup.runLogName);
  if (!host::FetchParam(params, "Timeout", param, sizeof param))
    return Refuse(outcome, ZV_STAGE_CONFIG_FAILED, kNoTimeout, start);
  // The decimal number at the start, kept within int instead of wrapping.
  const long long timeoutValue = std::strtoll(param, nullptr, 10);
  const int timeoutMs = static_cast<int>(
      std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, timeoutValue)));
  if (!host::FetchParam(params, "IsTest", param, sizeof param))
    return Refuse(outcome, ZV_STAGE_CONFIG_FAILED, kNoIsTest, start);
  const bool tested = std::atoi(param) != 0;
  int testId = -1;
  const bool commandRead = host::FetchParam(params, "TestCMD", param, sizeof param);
  if (commandRead) outcome.command = param;
  if (!tested) return Finish(outcome, ZV_STAGE_NOT_TESTED, 0, start);
  if (!commandRead || !FindCommand(param, &testId))
    return Refuse(outcome, ZV_STAGE_CONFIG_FAILED, kBadCommand, start);
  outcome.kind = testId;
  outcome.name = DisplayName(testId);
  const std::string command = param;
  if (!transport::ComPortSelectController(transport::ControllerPort()))
    return Refuse(outcome, ZV_STAGE_SWITCH_FAILED, kSwitchFailed, start);

  if (testId == kSessionStartId) {
    run.runStart = plat::GetTickCount();
    run.linkFailures = 0;
    BeginOutcomeRun();
  }
  if (testId == kRunEndId) {
    lastSaid.clear();
    const int result = state.runEndOverride ? state.runEndOverride() : RunEndProcedure();
    return Finish(outcome, ZV_STAGE_RUN_END, result, start, lastSaid);
  }

  if (run.retestMode && testId != kSessionStartId) {
    if (run.retest.empty() || run.retest.front() != command)
      return Finish(outcome, ZV_STAGE_RETEST_SKIPPED, 0, start);
    run.retest.erase(run.retest.begin());
  }
  run.failed.push_back(command);
  // The link is gone: recorded as failed, not tried.
  if (run.linkFailures > 1) return Finish(outcome, ZV_STAGE_LINK_LOST, 0, start);

  std::string resultText;
  CTestItem item(testId, timeoutMs, params, setup.window);
  // No item can keep a negative time limit: a configuration error for all
  // of them, before anything is sent.
  int result;
  if (timeoutMs < 0) {
    result = TR_CONFIG_PARAM;
    resultText = kNegativeTimeout;
  } else {
    state.evidence = ItemEvidence();
    transport::NoteExchangesIn(&state.evidence);
    result = item.Run(ItemServices(), resultText);
    transport::NoteExchangesIn(nullptr);
    outcome.evidence = std::move(state.evidence);
    state.evidence = ItemEvidence();
  }
  if (result == TR_OK) run.failed.pop_back();
  if (ZvIsLinkFailure(result)) ++run.linkFailures;

  outcome.code = result;
  if (testId == kSessionStartId && result == TR_OK) SetOutcomeSerial(state.handset.serialNumber);
  ReportItem(outcome, resultText, start, log);
  if (testId == kSessionStartId && result == TR_OK) StartRun(log);
  return result;
}

TestRun& CurrentRun() { return State().run; }
bool SetupDone() { return State().setup.done; }
void Message(const std::string& text) {
  lastSaid = text;
  ItemServices().Message(text);
}
int WindowNumber() { return State().setup.window; }
const std::string& RunLogFileName() { return State().setup.runLogName; }

std::string RecordPathFor(const std::string& serialNumber) {
  return RecordNameProblem(serialNumber).empty() ? std::string(kRecordFolderName) + "\\" + serialNumber
                                                  : std::string();
}

std::string RecordNameProblem(const std::string& serialNumber) {
  if (serialNumber.empty()) return "the SN is empty";
  if (serialNumber.size() > kMaxRecordNameBytes)
    return "the SN is " + std::to_string(serialNumber.size()) + " bytes long, a record name at most " +
           std::to_string(kMaxRecordNameBytes);
  if (plat::HasPathCharacters(serialNumber))
    return "the SN holds a character no file name may hold (\\ / : * ? \" < > | or a control byte)";
  if (!plat::IsPlainFileName(serialNumber))
    return "the SN is no file name of its own (., .., a device name such as CON, or a trailing dot or blank)";
  return std::string();
}

void OverrideRunEnd(RunEndEntry procedure) { State().runEndOverride = procedure; }

}  // namespace dispatch
