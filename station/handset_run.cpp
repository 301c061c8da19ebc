#include "station.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "runner.h"
#include "storage.h"
#include "text_codec.h"

namespace zvstation {
namespace {

// A message of the plug-in inside a line of the station's: without the
// line end most of them carry.
std::string Inline(const std::string& gbk) {
  std::string s = gbk;
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return Shown(s);
}

}  // namespace

// Every message and record of the plug-in passes here first. Once the run
// is being ended the plug-in's thread stays here: the item's result and its
// upload, which follow its record, never come.
void Station::Gate(const char*) {
  std::unique_lock<std::mutex> lock(now_.mu);
  if (now_.ending) {
    lock.unlock();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

// A record with a result: the item has had its answer, and its result line
// comes next.
void Station::OnRecord(const ItemRecord& record) {
  Gate(nullptr);
  if (!record.ShowsResult()) return;
  {
    std::lock_guard<std::mutex> lock(now_.mu);
    now_.asking = false;
  }
  // With -v, a failed item shows what its verdict rests on under its row.
  std::string note;
  if (opt_.verbose && record.code != ZV_RESULT_OK && !record.EvidenceText().empty())
    note = "  evidence: " + Shown(record.EvidenceText());
  console_->ExpectResultRow({DecodeGbk(record.name), DecodeGbk(record.message), DecodeGbk(record.time),
                             DecodeGbk(record.text)},
                            record.code != ZV_RESULT_OK, note);
}

// Ends the station while a question waits, from any thread: the run is
// stored as cut short (its record holds every item not passed, the one
// asking among them), and the process ends without returning to the
// plug-in. False, doing nothing, when no question waits.
bool Station::EndAtQuestion(const std::string& why, int status) {
  std::unique_lock<std::mutex> lock(now_.mu);
  if (now_.ending || !now_.asking || !now_.report) return false;
  now_.ending = true;
  if (desk_) desk_->RestoreTerminal();
  console_->SetProgress("");
  const PlanItem& item = plan_.items[now_.item];
  const std::string cut = why + " while " + item.command + " waited for the operator's answer (item " +
                          std::to_string(now_.item + 1) + " of " + std::to_string(plan_.items.size()) + ")";
  StoreCutShortRun(*now_.report, now_.sessionStarted, now_.failed, now_.item, cut, UsageNow().wall - now_.startWall);
  const std::string serial = now_.sessionStarted ? now_.report->serial() : std::string();
  Say("run " + std::to_string(now_.number) + ", handset " + (serial.empty() ? "(no serial number)" : Shown(serial)) +
      ": STOPPED (" + cut + "; stored as failed, nothing judged on an answer nobody gave)");
  Say(status == kExitStopped ? "the station ends now; its ports close with it"
                             : "the station stops; start it again where someone can answer");
  out_.flush();
  err_.flush();
  std::fflush(nullptr);
  if (plugin_.lineClose) plugin_.lineClose();
  _exit(status);
}

// "" when the run's record is where the handset's next run looks for it;
// else what was not stored.
std::string Station::StoreCutShortRun(const RunReport& report, bool sessionStarted,
                                      const std::vector<std::string>& failed, size_t reached,
                                      const std::string& why, double seconds) {
  // The serial number of the session start's record; without one the run
  // goes in as "no serial number".
  const std::string serial = sessionStarted ? report.serial() : std::string();
  std::string notStored;
  // Every item the handset has not passed goes on its record, those it
  // failed and those it never reached, so that its retest misses nothing.
  if (!serial.empty()) {
    std::vector<std::string> record;
    auto add = [&record](const std::string& c) {
      if (c == "HW@INIT" || c == "HW@DEINIT") return;
      for (const std::string& r : record)
        if (r == c) return;
      record.push_back(c);
    };
    for (const std::string& c : failed) add(c);
    for (size_t i = reached; i < plan_.items.size(); ++i)
      if (plan_.items[i].tested) add(plan_.items[i].command);
    std::string whyNot;
    if (!record.empty() && (!PlainFileName(serial) || report.serialCut())) {
      notStored = std::string("error record ") + kErrorDir + "/" + Shown(serial) +
                  " was not written: the serial number cannot name a file";
    } else if (!record.empty() && !WriteErrorRecord(std::string(kErrorDir) + "/" + serial, record, whyNot)) {
      notStored = std::string("error record ") + kErrorDir + "/" + Shown(serial) + " was not written: " + whyNot;
    }
  }
  std::string gbk;
  if (!Utf8ToGbk(why, gbk)) gbk = "the run was cut short";
  const std::string summary = std::string("HardVersion=|ERRCODE=") + kStoppedCode + "|ERRMSG=" + gbk;
  plugin_.putRunSummary(ZV_STATION_TAG, serial.c_str(), 1, static_cast<int>(seconds), summary.c_str(), 0,
                        std::atoi(window_.c_str()));
  return notStored;
}

HandsetOutcome Station::RunHandset(int number, int total) {
  const Usage u0 = UsageNow();
  RunReport report(runLog_, results_, reader_, errorRecords_);
  report.Begin();
  uploads_.Take();
  std::vector<Upload> uploads;
  const long long extra0 = sim_ ? sim_->extraPollMs() : 0;
  const long long answer0 = desk_ ? desk_->simulatedAnswerMs() : 0;
  const long long line0 = lineMeter_ ? lineMeter_->ms() : 0;
  FloorCount floor;
  bool allZero = true, sessionStarted = false, endOnly = false, portSuspect = false, stopped = false;
  std::vector<std::string> failures;        // for the operator
  std::vector<std::string> failedCommands;  // dispatched and not passed
  std::string cut;                          // why the station cut the run short
  std::string portFailure;                  // why the controller port failed
  const size_t count = plan_.items.size();
  size_t reached = count;  // the first item the run did not reach
  size_t runEnd = count;   // the plan's last run end item
  for (size_t i = 0; i < count; ++i)
    if (plan_.items[i].command == "HW@DEINIT") runEnd = i;

  Say("handset run " + std::to_string(number) + (total ? " of " + std::to_string(total) : ""));
  for (size_t i = 0; i < count; ++i) {
    if (watch_->stops() >= 2) {
      stopped = true;
      reached = i;
      cut = "stopped by the operator after item " + std::to_string(i) + " of " + std::to_string(count);
      break;
    }
    const PlanItem& item = plan_.items[i];
    if (endOnly && i != runEnd) continue;
    console_->SetProgress("handset " + std::to_string(number) + (total ? "/" + std::to_string(total) : "") +
                          " | item " + std::to_string(i + 1) + "/" + std::to_string(count) + " " +
                          item.command + " " + item.kind->display);
    {
      std::lock_guard<std::mutex> lock(now_.mu);
      now_.report = &report;
      now_.number = number;
      now_.item = i;
      now_.sessionStarted = sessionStarted;
      now_.failed = failedCommands;
      now_.startWall = u0.wall;
      now_.asking = item.tested && item.kind && item.kind->asksOperator;
    }
    live_.ItemStarted(number, item.command);
    const long long listings0 = lineMeter_ ? lineMeter_->listings() : 0;
    int result = plugin_.mmiTest(item.block.c_str(), OnMessage, &listener_);
    const long long listings = lineMeter_ ? lineMeter_->listings() - listings0 : -1;
    {
      std::lock_guard<std::mutex> lock(now_.mu);
      now_.asking = false;
    }
    listener_.Take();
    const std::vector<ItemRecord> records = records_.Take();
    const ItemRecord* record = records.empty() ? nullptr : &records.back();
    std::vector<Upload> these = uploads_.Take();
    uploads.insert(uploads.end(), these.begin(), these.end());
    if (!setupDone_ && record && record->stage != ZV_STAGE_SETUP_FAILED) {
      setupDone_ = true;
      floor.SetupDone();
    }
    const bool shownRow = record && record->ShowsResult();
    const bool switchFailed = record && record->stage == ZV_STAGE_SWITCH_FAILED;
    const std::string said = record ? record->text : std::string();
    if (result == -1 && !setupDone_) {
      console_->SetProgress("");
      stationError_ = "the plug-in's set-up failed" + (said.empty() ? std::string() : ": " + Inline(said)) +
                      " (is the fixture controller connected, and is the plan's TarVer its version?)";
      Say(stationError_);
      return HandsetOutcome();
    }
    // Tested items show a result line; the run end shows none, and its
    // record says that it ran.
    const bool dispatched = shownRow || (record && record->stage == ZV_STAGE_RUN_END);
    if (dispatched) floor.Dispatched(item, result == 0, listings);
    // The line's live page: what the outcome record says of the item.
    live_.ItemEnded(number, record ? record->serial : std::string(), item.command, dispatched, result == 0);
    if (result != 0) {
      allZero = false;
      if (dispatched && item.command != "HW@DEINIT") failedCommands.push_back(item.command);
      if (shownRow) {
        // The command first: several kinds share a display name (LCD背光 is
        // HW@BLT and HW@BLTEX), and the line needs to know which one failed.
        std::u32string what = std::u32string(item.command.begin(), item.command.end()) + U" " +
                              DecodeGbk(record->name) + U" " + DecodeGbk(record->message);
        std::u32string text = DecodeGbk(record->text);
        while (!text.empty() && text.back() == U' ') text.pop_back();
        if (!text.empty() && text != U"N/A") what += U" " + text;
        failures.push_back(EncodeUtf8(Printable(what)));
      } else {
        failures.push_back(item.command + ": " + (said.empty() ? "result " + std::to_string(result) : Inline(said)));
      }
    }
    if (ZvIsLinkFailure(result) || result == ZV_RESULT_PORT_SWITCH_FAIL) portSuspect = true;
    if (item.command == "HW@INIT" && shownRow) {
      sessionStarted = result == 0;
      report.SessionStarted(sessionStarted ? record->serial : std::string(), record->serialCut);
    }
    bool lost = false;
    for (const Upload& u : these) lost = lost || u.row == 0;
    if (switchFailed) {
      // The plug-in cannot set the port's lines: every later item would
      // fail the same way without reaching the fixture.
      reached = i;
      portFailure = Inline(said);
      cut = "COM" + std::to_string(plan_.controllerCom) + " failed at " + item.command;
      break;
    }
    if (lost) {
      reached = i + 1;
      cut = "a result of " + item.command + " was not stored";
      break;
    }
    if (item.command == "HW@INIT" && shownRow && result != 0 && !plan_.continueAfterFailedStart) {
      endOnly = true;
      Say("the session start failed (" + failures.back() + "): this handset's run ends here" +
          (runEnd < count ? "; the run end still goes to the fixture" : std::string()));
    }
  }
  console_->SetProgress("");

  if (portSuspect || !portFailure.empty()) {
    std::string probe = ProbeControllerPort();
    if (!probe.empty()) portFailure = probe;
    else if (!portFailure.empty())
      portFailure += " (" + DiagnosePort(plan_.controllerCom, DeviceOf(plan_.controllerCom)) + ")";
  }

  const Usage u1 = UsageNow();
  RunFigures f;
  f.wall = u1.wall - u0.wall;
  f.cpu = u1.cpu - u0.cpu;
  f.threadCpu = u1.threadCpu - u0.threadCpu;
  f.floorItems = floor.ms() / 1000.0;
  // The simulated operator answers on the calling thread, so its delays are
  // waited out in full; the devices' are seen at the next poll.
  if (sim_)
    f.floorDevices = static_cast<double>(sim_->extraPollMs() - extra0 + desk_->simulatedAnswerMs() - answer0) / 1000.0;
  if (lineMeter_) f.floorLine = static_cast<double>(lineMeter_->ms() - line0) / 1000.0;

  std::string cutNotStored;
  if (!cut.empty()) {
    cutNotStored = StoreCutShortRun(report, sessionStarted, failedCommands, reached,
                                    cut + (portFailure.empty() ? std::string() : ": " + portFailure), f.wall);
    std::vector<Upload> these = uploads_.Take();
    uploads.insert(uploads.end(), these.begin(), these.end());
  }
  HeldLines closing(*console_);  // the handset's report, through its verdict, in one write
  for (const ReportLine& l : report.End(uploads)) {
    if (l.station) Say(l.text);
    else console_->Line(l.text);
  }

  // What the plug-in should have left and did not: the run's row, its
  // error record (written on a failed run, removed on a passed one), the
  // run log's banner.
  std::vector<std::string> notStored = report.notStored();
  if (!cutNotStored.empty()) notStored.push_back(cutNotStored);
  const RunRow& run = report.run();
  if (cut.empty() && runEnd < count && plan_.items[runEnd].tested && !report.runStored() && notStored.empty())
    notStored.push_back("no run row was stored for the run end");
  // Whatever kept the record from its place (a serial number that cannot
  // name a file, a folder where it goes, a full disk), the handset's next
  // run would not retest what this one found.
  if (cut.empty() && report.runStored() && sessionStarted) {
    const RecordPlace place = ErrorRecordPlace(run.serial);
    const std::string record = std::string("error record ") + kErrorDir + "/" +
                               (run.serial.empty() ? std::string("(empty serial number)") : Shown(run.serial));
    if (run.failed && place != RecordPlace::File)
      notStored.push_back(record + " was not written" +
                          (!PlainFileName(run.serial) ? ": the serial number cannot name a file"
                           : place == RecordPlace::Other ? ": something that is no file is in its place"
                                                         : ""));
    if (!run.failed && place != RecordPlace::Empty)
      notStored.push_back(record + " was not removed" +
                          (place == RecordPlace::Other ? ": something that is no file is in its place" : ""));
  }
  if (sessionStarted && !report.logGrew()) notStored.push_back("run log " + runLog_ + " was not written");

  SayLine(false);

  HandsetOutcome o;
  o.tested = true;
  const bool named = report.runStored() && !run.serial.empty();
  o.key = named ? run.serial : "#" + std::to_string(number);
  o.stopped = stopped;
  o.passed = allZero && cut.empty() && notStored.empty() && (!report.runStored() || run.failed == 0);
  o.retest = summary_.IsRetest(o.key);
  o.figures = f;
  std::string name = named ? Shown(run.serial) : "(no serial number)";
  std::string why;
  for (const std::string& w : failures) why += (why.empty() ? ": " : "; ") + w;
  if (!portFailure.empty()) why += (why.empty() ? ": " : "; ") + ("COM" + std::to_string(plan_.controllerCom) + " failed: " + portFailure);
  for (const std::string& n : notStored) why += (why.empty() ? ": " : "; ") + ("NOT STORED: " + n);
  std::string verdict = stopped ? "STOPPED (" + cut + "; stored as failed)" : o.passed ? "PASS" : "FAIL";
  Say("run " + std::to_string(number) + ", handset " + name + (o.retest ? " (retest)" : "") + ": " + verdict +
      why + " | " + FiguresText(f));
  closing.Release();

  const std::string folderProblem = HostFolderProblem();
  if (!portFailure.empty()) {
    stationError_ = "COM" + std::to_string(plan_.controllerCom) + " failed: " + portFailure +
                    "; the station stops (start it again once the port works)";
  } else if (!notStored.empty()) {
    stationError_ = "results were not stored: " + notStored.front() + "; the station stops";
  } else if (!folderProblem.empty()) {
    stationError_ = folderProblem + "; the station stops (a failure of this handset's items that file there "
                                    "may be the station's, not the handset's)";
  }
  if (!stationError_.empty()) Say(stationError_);
  return o;
}

}  // namespace zvstation
