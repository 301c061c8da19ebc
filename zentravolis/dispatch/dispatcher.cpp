#include "dispatch/dispatcher.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Everything up to the last "."; false when there is none.
bool VersionHead(const std::string& version, std::string* head) {
  size_t dot = version.rfind('.');
  if (dot == std::string::npos) return false;
  *head = version.substr(0, dot);
  return true;
}

// The first call's set-up: the controller must run firmware of the
// project's version line before any item is trusted to it.
bool RunSetup(const char* params, MsgCallback callback, void* context, char* param,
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
  if (version.empty()) {
    Message(kVersionReadFailed);
    return false;
  }
  if (!host::FetchParam(params, "TarVer", param, paramSize)) {
    Message(kNoTargetVersion);
    return false;
  }
  std::string controllerHead, targetHead;
  if (!VersionHead(version, &controllerHead) || !VersionHead(param, &targetHead) ||
      controllerHead != targetHead) {
    Message(kVersionMismatch);
    return false;
  }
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
    setup.runLogName = "Tolvaren_Window" + std::to_string(setup.window) + ".log";
  } else {
    setup.runLogName = std::string("Tolvaren_Window") + dialog.windowName + ".log";
  }
  host::FetchParam(params, "BkRgbColor", param, paramSize);
  std::memcpy(dialog.bkColor, param, kDialogTextSize);
  dialog.parentRef[kDialogTextSize - 1] = '\0';
  dialog.bkColor[kDialogTextSize - 1] = '\0';
  return true;
}

std::string TimeText(DWORD elapsedMs) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fS", elapsedMs * 0.001);
  return text;
}

void ReportItem(int testId, const std::string& command, int result,
                const std::string& resultText, DWORD start, CRunLog& log) {
  PluginState& state = State();
  DWORD elapsed = plat::GetTickCount() - start;
  std::string timeText = TimeText(elapsed);
  std::string message;
  if (testId == kTouchScreenId)
    message = resultText;
  else if (result == TR_OK || testId == kCameraManualId)
    message = kNotApplicable;
  else
    message = resultText;
  message = SingleLine(message);  // device text: it must not end or start a line of the log

  const std::string name = DisplayName(testId);
  if (result != TR_OK) state.run.runErrorText += name + ":[" + timeText + "]" + message + ";";

  // A code outside the table (a faulty handler) must still read as a failure.
  const char* resultMessage = FindResultMessage(result);
  if (!resultMessage) resultMessage = ResultMessageText(TR_UNKNOWN);
  std::string line = ResultTableRow(name, resultMessage, timeText, message);
  Message(line);
  Message(std::string(kTableRuleLength, '-'));

  std::string info = "item=" + name + "|msg=" + message;
  host::PutItemResult(command.c_str() + std::min(kPrefixLength, command.size()),
                      result == TR_OK, elapsed, info.c_str(), state.setup.window);
  if (result != TR_OK) log.WriteRow(line);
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
  log.WriteLine("<<<<========================= SN: " + serial +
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
  if (!setup.done && !RunSetup(params, callback, context, param, sizeof param)) return -1;

  CRunLog log(setup.runLogName);
  if (!host::FetchParam(params, "Timeout", param, sizeof param)) {
    Message(kNoTimeout);
    return -1;
  }
  // The decimal number at the start, kept within int instead of wrapping.
  const long long timeoutValue = std::strtoll(param, nullptr, 10);
  const int timeoutMs = static_cast<int>(
      std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, timeoutValue)));
  if (!host::FetchParam(params, "IsTest", param, sizeof param)) {
    Message(kNoIsTest);
    return -1;
  }
  if (std::atoi(param) == 0) return 0;
  int testId = -1;
  if (!host::FetchParam(params, "TestCMD", param, sizeof param) || !FindCommand(param, &testId)) {
    Message(kBadCommand);
    return -1;
  }
  const std::string command = param;
  if (!transport::ComPortSelectController(transport::ControllerPort())) {
    Message(kSwitchFailed);
    return -1;
  }

  if (testId == kSessionStartId) {
    run.runStart = plat::GetTickCount();
    run.linkFailures = 0;
  }
  if (testId == kRunEndId)
    return state.runEndOverride ? state.runEndOverride() : RunEndProcedure();

  if (run.retestMode && testId != kSessionStartId) {
    if (run.retest.empty() || run.retest.front() != command) return 0;
    run.retest.erase(run.retest.begin());
  }
  run.failed.push_back(command);
  if (run.linkFailures > 1) return 0;  // the link is gone: recorded as failed, not tried

  std::string resultText;
  CTestItem item(testId, timeoutMs, params, setup.window);
  // No item can keep a negative time limit: a configuration error for all
  // of them, before anything is sent.
  int result;
  if (timeoutMs < 0) {
    result = TR_CONFIG_PARAM;
    resultText = kNegativeTimeout;
  } else {
    result = item.Run(ItemServices(), resultText);
  }
  if (result == TR_OK) run.failed.pop_back();
  if (result == TR_AT_CMD_FAIL || result == TR_AT_FAIL || result == TR_BAD_ARM_CMD)
    ++run.linkFailures;

  ReportItem(testId, command, result, resultText, start, log);
  if (testId == kSessionStartId && result == TR_OK) StartRun(log);
  return result;
}

TestRun& CurrentRun() { return State().run; }
bool SetupDone() { return State().setup.done; }
void Message(const std::string& text) { ItemServices().Message(text); }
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
