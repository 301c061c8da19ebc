#include "runner.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "console.h"
#include "floor_accounting.h"
#include "item_kinds.h"
#include "live_state.h"
#include "operator_desk.h"
#include "os_support.h"
#include "plan.h"
#include "plugin_binding.h"
#include "results_reader.h"
#include "run_report.h"
#include "sim_setup.h"
#include "storage.h"
#include "text_codec.h"
#include "trace_view.h"

namespace fs = std::filesystem;

namespace zvstation {
namespace {

// The plug-in of an installed station (lib/zentravolis beside bin/), else
// the one this program was built with.
std::string DefaultPlugin() {
#ifndef _WIN32
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  const fs::path installed = exe.parent_path().parent_path() / "lib" / "zentravolis" / "libZentravolis.so";
  if (!ec && fs::exists(installed, ec)) return installed.string();
#endif
  return ZV_DEFAULT_PLUGIN;
}

constexpr const char* kTargetVersion = "Target Version: ";
constexpr const char* kSwitchFailed = "Switch serial port failed!";
// The station tag the plug-in uploads its runs with; a run the station cut
// short goes in beside them.
constexpr int kStationTag = 6;
// The summary of a run the station cut short names this instead of an
// item, so that yield figures can tell it apart.
constexpr const char* kStoppedCode = "STOPPED";
constexpr int kLineFlushMs = 5000;
// How long the start waits for the line database's first answer, and
// PlenkorLineContact's answer for a server that turned the station down.
constexpr int kLineContactMs = 5000, kLineRefused = 3;

// Exit statuses (the help text and the README list them).
constexpr int kExitPassed = 0, kExitFailed = 1, kExitStationFailed = 3, kExitStopped = 4;

// A message of the plug-in inside a line of the station's: without the
// line end most of them carry.
std::string Inline(const std::string& gbk) {
  std::string s = gbk;
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return Shown(s);
}

// A connection string as the operator may see it: a password in it (which
// belongs in ~/.pgpass) is masked.
std::string ShownConninfo(const std::string& conninfo) {
  std::string s = conninfo;
  const size_t scheme = s.find("://");
  if (scheme != std::string::npos) {
    const size_t start = scheme + 3;
    const size_t at = s.find('@', start), slash = s.find('/', start);
    const size_t colon = s.find(':', start);
    if (at != std::string::npos && (slash == std::string::npos || at < slash) && colon < at)
      s.replace(colon + 1, at - colon - 1, "***");
  }
  for (const char* key : {"password=", "password ="}) {
    size_t p = 0;
    while ((p = s.find(key, p)) != std::string::npos) {
      size_t v = p + std::strlen(key);
      while (v < s.size() && s[v] == ' ') ++v;
      size_t end = v;
      if (end < s.size() && s[end] == '\'') {
        end = s.find('\'', end + 1);
        end = end == std::string::npos ? s.size() : end + 1;
      } else {
        while (end < s.size() && s[end] != ' ' && s[end] != '&') ++end;
      }
      s.replace(v, end - v, "***");
      p = v + 3;
    }
  }
  return s;
}

std::string Absolute(const std::string& path, const fs::path& base) {
  fs::path p(path);
  if (p.is_relative()) p = base / p;
  return p.lexically_normal().string();
}

class Station {
 public:
  Station(const Options& o, std::ostream& out, std::ostream& err) : opt_(o), out_(out), err_(err) {}
  int Run();

 private:
  int Fail(int status, const std::string& message) {
    err_ << "zv-station: " << PrintableLine(message) << "\n";
    err_.flush();
    return status;
  }
  void Say(const std::string& line) {
    FlushTrace();
    console_->Line("[station] " + line);
  }
  void FlushTrace() {
    if (TraceView* t = traceView_.load()) t->Flush();
  }
  bool Prepare(int& status);
  bool InstallOperator(int& status);
  bool CheckStorage(int& status);
  std::string HostFolderProblem();
  bool OpenPorts(int& status);
  void ClosePorts();
  std::string DeviceOf(int com) const;
  std::string ProbeControllerPort();
  int Check();
  int Test();
  bool RunHandset(int number, int total);
  std::string StoreCutShortRun(const RunReport& report, bool sessionStarted, const std::vector<std::string>& failed,
                               size_t reached, const std::string& why, double seconds);
  void SayLine(bool closing);
  std::string PortBlock(bool mobile, bool withBaud) const;
  void Gate(const char* message);
  void WarnOfMissingReferences();
  bool EndAtQuestion(const std::string& why, int status);

  const Options& opt_;
  std::ostream& out_;
  std::ostream& err_;
  Plan plan_;
  std::unique_ptr<Console> console_;
  PluginBinding plugin_;
  std::string lineShown_;  // the line database as shown, no password
  bool lineOn_ = false;
  std::string lineStart_;
  Listener listener_;
  UploadLog uploads_;
  LiveState live_;  // the line's live page
  bool simulated_ = false;
  std::string simDevice_;
  int simCom_ = 0;
  std::unique_ptr<EmbeddedSimulator> sim_;
  std::unique_ptr<TraceView> trace_;
  int baud_ = 0;
  std::unique_ptr<LineMeter> lineMeter_;  // the floor's reply bytes, from the line trace
  std::atomic<TraceView*> traceView_{nullptr};  // read by the ticking thread
  std::unique_ptr<OperatorDesk> desk_;
  std::string reviewFolder_;
  std::unique_ptr<StopWatch> watch_;
  std::map<int, std::string> devices_;  // COM number to the device it opens
  std::string results_, runLog_, pluginPath_, window_;
  // Destroyed before plugin_: the host library's close is the last one.
  ResultsReader reader_;
  ErrorRecords errorRecords_;
  bool portsOpen_ = false;
  bool setupDone_ = false;
  // Why the station stopped on its own (exit 3); "" while it can work.
  std::string stationError_;

  // Per handset, for the summary.
  struct Outcome {
    std::string key;  // serial number (GBK), or "#n" when none was read
    bool passed = false;
    bool retest = false;
    bool stopped = false;  // cut short: not a verdict, left out of the means
    RunFigures figures;
  };
  std::vector<Outcome> outcomes_;
  std::map<std::string, bool> lastPassed_;

  // The item under way, for a run that cannot wait for its end: a question
  // nobody will answer (a second stop request, the terminal gone) would hold
  // the station for ever, and its answer must not be judged.
  struct UnderWay {
    std::mutex mu;
    bool ending = false;  // the run is being ended: the plug-in's thread is held
    bool asking = false;  // a tested item that asks the operator, its result line not yet shown
    RunReport* report = nullptr;
    int number = 0;
    size_t item = 0;
    bool sessionStarted = false;
    std::vector<std::string> failed;
    double startWall = 0;
  } now_;
};

// Every message of the plug-in passes here first. Once the run is being
// ended the plug-in's thread stays here: the item's result and its upload,
// which follows its result line, never come.
void Station::Gate(const char* message) {
  std::unique_lock<std::mutex> lock(now_.mu);
  if (now_.ending) {
    lock.unlock();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  TableRow row;
  if (now_.asking && ParseTableLine(message, row) && !row.head) now_.asking = false;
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
  const std::string serial = now_.sessionStarted ? now_.report->BannerSerial() : std::string();
  Say("run " + std::to_string(now_.number) + ", handset " + (serial.empty() ? "(no serial number)" : Shown(serial)) +
      ": STOPPED (" + cut + "; stored as failed, nothing judged on an answer nobody gave)");
  Say(status == kExitStopped ? "the station ends now; its ports close with it"
                             : "the station stops; start it again where someone can answer");
  out_.flush();
  err_.flush();
  std::fflush(nullptr);
  _exit(status);
}

std::string Station::PortBlock(bool mobile, bool withBaud) const {
  std::vector<std::pair<std::string, std::string>> p;
  std::string gbk;
  auto add = [&](const char* name) {
    Utf8ToGbk(plan_.StationValue(name), gbk);
    p.emplace_back(name, gbk);
  };
  add(mobile ? "SerialPortMobile" : "SerialPort");
  if (withBaud) add("Baudrate");
  return ItemBlock(p);
}

bool Station::Prepare(int& status) {
  std::string error;
  if (!LoadPlan(opt_.plan, plan_, error)) {
    status = Fail(2, error);
    return false;
  }
  for (const std::string& w : plan_.warnings) err_ << "zv-station: " << PrintableLine(w) << "\n";

  Console::Options co;
  bool tty = StdoutIsTerminal();
  co.color = opt_.color == When::Always || (opt_.color == When::Auto && tty);
  co.progress = opt_.progress == When::Always || (opt_.progress == When::Auto && tty);
  co.redraw = tty;
  co.width = tty ? TerminalWidth() : 80;
  co.encoding = opt_.encoding;
  console_ = std::make_unique<Console>(out_, co);
  if (!console_->ok()) {
    status = Fail(2, "unknown terminal encoding '" + console_->encoding() + "'");
    return false;
  }
  listener_.console = console_.get();

  // Every input path is made absolute before the station moves into its
  // work folder.
  const fs::path cwd = fs::current_path();
  const fs::path planDir = fs::absolute(fs::path(plan_.folder));
  if (!opt_.plugin.empty()) pluginPath_ = Absolute(opt_.plugin, cwd);
  else if (!plan_.plugin.empty()) pluginPath_ = Absolute(plan_.plugin, planDir);
  else pluginPath_ = DefaultPlugin();
  fs::path work = opt_.workdir.empty() ? cwd : fs::path(Absolute(opt_.workdir, cwd));
  for (const PortDevice& p : plan_.ports) devices_[p.com] = Absolute(p.device, planDir);
  for (const auto& [com, device] : opt_.ports) {
    // A mapping for a port the plan never opens is a slip (COM4 for COM5):
    // the plan's port would open the system's own device instead.
    if (com != plan_.controllerCom && com != plan_.mobileCom) {
      std::string used = "COM" + std::to_string(plan_.controllerCom);
      if (plan_.mobileCom) used += " and COM" + std::to_string(plan_.mobileCom);
      status = Fail(2, "--port COM" + std::to_string(com) + "=" + device + ": the plan never opens COM" +
                           std::to_string(com) + " (it opens " + used + ")");
      return false;
    }
    devices_[com] = Absolute(device, cwd);
  }
  std::vector<std::string> profiles;
  if (!opt_.simProfiles.empty()) {
    for (const std::string& f : opt_.simProfiles) profiles.push_back(Absolute(f, cwd));
  } else {
    for (const std::string& f : plan_.simulator.profiles) profiles.push_back(Absolute(f, planDir));
  }
  simulated_ = !opt_.noSim && (opt_.sim || plan_.simulator.set);

  // Signals are blocked before the simulator's thread starts, so only the
  // watch thread ever takes them.
  // The watch ticks only for a progress line's clock or a line trace;
  // otherwise it sleeps until a stop request.
  Console* console = console_.get();
  std::function<void()> tick;
  if (opt_.trace || console->ticks())
    tick = [this, console] {
      FlushTrace();
      console->Tick();
    };
  listener_.gate = [this](const char* m) { Gate(m); };
  watch_ = std::make_unique<StopWatch>(
      [this, console](int stops) {
        if (stops >= 2 && EndAtQuestion("stopped by the operator", kExitStopped)) return;
        console->Line(stops == 1 ? "[station] stopping after this handset (Ctrl-C again: after this item)"
                                 : "[station] stopping after this item");
      },
      std::move(tick), 250);

  if (!plugin_.Load(pluginPath_, error)) {
    status = Fail(3, error);
    return false;
  }
  if (opt_.trace) {
    if (!plugin_.setTrace) {
      status = Fail(3, "the plug-in " + pluginPath_ + " has no line trace (ComPortSetTrace) for --trace");
      return false;
    }
    trace_ = std::make_unique<TraceView>(console);
    listener_.trace = trace_.get();
    traceView_ = trace_.get();
  }
  baud_ = std::atoi(plan_.StationValue("Baudrate").c_str());
  // A device on a real line: its replies' bytes take their time at the
  // port's baud rate, which the floor counts (the embedded simulator's
  // replies are counted where it serves them).
  if (plugin_.setTrace && !simulated_) {
    lineMeter_ = std::make_unique<LineMeter>(baud_);
    if (trace_) lineMeter_->Chain(TraceView::OnBytes, trace_.get());
    plugin_.setTrace(LineMeter::OnBytes, lineMeter_.get());
  } else if (trace_) {
    plugin_.setTrace(TraceView::OnBytes, trace_.get());
  }

  std::error_code ec;
  fs::create_directories(work, ec);
  fs::current_path(work, ec);
  if (ec) {
    status = Fail(3, "cannot work in " + work.string() + ": " + ec.message());
    return false;
  }
  if (!opt_.results.empty()) results_ = Absolute(opt_.results, cwd);
  else results_ = Absolute(plan_.results.empty() ? "results.db" : plan_.results, work);
  Utf8ToGbk(plan_.StationValue("Window"), window_);
  runLog_ = "Tolvaren_Window" + window_ + ".log";
  // Before the host library opens the database: a refusal leaves no file
  // of its own behind.
  if (!CheckStorage(status)) return false;
  if (plugin_.setResults(results_.c_str()) != 0) {
    status = Fail(3, "the host library refused the results database " + results_);
    return false;
  }
  const std::string stationName = !opt_.station.empty() ? opt_.station : plan_.stationName;
  if (!stationName.empty()) {
    std::string gbk;
    if (!Utf8ToGbk(stationName, gbk)) {
      status = Fail(2, "the station name '" + stationName + "' is not UTF-8 text that GBK can hold");
      return false;
    }
    if (!plugin_.setStationName || plugin_.setStationName(gbk.c_str()) != 0) {
      status = Fail(3, "the host library refused the station name " + stationName);
      return false;
    }
  }
  const std::string lineDb = !opt_.lineDb.empty() ? opt_.lineDb : plan_.lineDb;
  if (!lineDb.empty()) {
    lineShown_ = ShownConninfo(lineDb);
    if (!plugin_.setLineDatabase || !plugin_.lineStatus || !plugin_.lineFlush ||
        plugin_.setLineDatabase(lineDb.c_str()) != 0) {
      char why[256] = {0};
      if (plugin_.lineStatus) plugin_.lineStatus(why, sizeof why);
      const std::string reason = why[0] && std::string(why) != "no line database"
                                     ? why
                                     : "not a libpq connection string, or a build without the forwarder";
      status = Fail(3, "the host library refused the line database " + lineShown_ + " (" + reason + ")");
      return false;
    }
    lineOn_ = true;
    // A server that is away only makes rows wait; one that refuses the
    // station would have them wait for ever, so it is a set-up error.
    char state[256] = {0};
    const int contact = plugin_.lineContact ? plugin_.lineContact(kLineContactMs, state, sizeof state) : -1;
    const std::string name = !stationName.empty() ? stationName : ComputerName();
    if (contact == kLineRefused) {
      std::string why = state;
      const std::string said = "line database refused the station: ";
      if (why.compare(0, said.size(), said) == 0) why.erase(0, said.size());
      status = Fail(3, "the line database " + lineShown_ + " refused station " + name + ": " + why +
                           " (check the user, its password in libpq's password file and the database name)");
      return false;
    }
    lineStart_ = "line database " + lineShown_ + ": rows go there as station " + name +
                 (contact >= 0 ? std::string(" (") + state + ")" : std::string());
  }
  plugin_.Observe(&uploads_);
  live_.Bind(*plugin_.lib, std::atoi(window_.c_str()));

  if (simulated_) {
    int retests = opt_.simRetests >= 0 ? opt_.simRetests : plan_.simulator.retests;
    sim_ = std::make_unique<EmbeddedSimulator>();
    if (!sim_->Start(profiles, retests, opt_.simPaced ? baud_ : 0, opt_.verbose, console, status, error)) {
      status = Fail(status, error);
      return false;
    }
    int com = plan_.simulator.com ? plan_.simulator.com : plan_.controllerCom;
    devices_[com] = sim_->devicePath();
    simCom_ = com;
    simDevice_ = "COM" + std::to_string(com) + " = embedded simulator on " + sim_->devicePath() + " (" +
                 sim_->description() + ")";
  }
  if (!InstallOperator(status)) return false;
  for (const auto& [com, device] : devices_) {
    if (!plugin_.setDevice) {
      // The plug-in opens \\.\COMn itself here: a mapping it cannot honour
      // would run the handsets on another port than the one named.
      status = Fail(2, "COM" + std::to_string(com) + " cannot be mapped to " + device +
                           ": this station opens Windows's own COM" + std::to_string(com) +
                           " (give the adapter that number in Device Manager, or name its port in the plan)");
      return false;
    }
    if (plugin_.setDevice(com, device.c_str()) != 0) {
      status = Fail(3, "the plug-in refused the device " + device + " for COM" + std::to_string(com));
      return false;
    }
  }
  return true;
}

// The plug-in asks its questions through the answerer chosen here; the
// simulated operator watches the embedded simulator's handset.
bool Station::InstallOperator(int& status) {
  OperatorMode mode = OperatorMode::Auto;
  ParseOperatorMode(opt_.operatorMode, mode);
  zvsim::SimOperator::Look look;
  if (sim_) look = sim_->OperatorLook();
  desk_ = std::make_unique<OperatorDesk>(mode, simulated_, *console_, look);
  std::string error;
  const PlanItem* asking = nullptr;
  for (const PlanItem& i : plan_.items)
    if (!asking && i.tested && i.kind && i.kind->asksOperator) asking = &i;
  if ((mode != OperatorMode::Auto || asking) && !desk_->CanAnswer(error)) {
    status = Fail(3, std::string("--operator ") + OperatorModeName(desk_->mode()) +
                         (mode == OperatorMode::Auto ? " (chosen as nothing else can answer here)" : "") + ": " +
                         error + (asking ? " (the plan's " + asking->command + " asks the operator)" : ""));
    return false;
  }
  desk_->OnNobody([this] {
    EndAtQuestion("standard input is at its end: nobody can answer", kExitStationFailed);
  });
  if (!MakeReviewFolder(reviewFolder_, error)) {
    status = Fail(3, error);
    return false;
  }
  if (!desk_->Install(plugin_.lib->Symbol("OperatorSetHandler"), error)) {
    status = Fail(3, error);
    return false;
  }
  return true;
}

// Nothing is tested that cannot be stored: the run log and the error
// records go into the work folder, the rows into the results database.
bool Station::CheckStorage(int& status) {
  std::string why;
  if (!DiskHasRoom(results_, why)) {
    status = Fail(3, "cannot write the results database " + results_ + ": " + why);
    return false;
  }
  if (!CanWriteFolder(fs::current_path().string(), why)) {
    status = Fail(3, "cannot write the work folder (run log " + runLog_ + "): " + why);
    return false;
  }
  // The plug-in files error records there but never makes the folder.
  std::error_code ec;
  fs::create_directory(kErrorDir, ec);
  if (ec) {
    status = Fail(3, std::string("cannot make the error records' folder: ") + (fs::current_path() / kErrorDir).string() +
                         ": " + ec.message());
    return false;
  }
  if (!CanWriteFolder((fs::current_path() / kErrorDir).string(), why)) {
    status = Fail(3, "cannot write the error records' folder: " + why);
    return false;
  }
  if (!CanWriteDatabase(results_, why)) {
    status = Fail(3, "cannot write the results database: " + why);
    return false;
  }
  why = HostFolderProblem();
  if (!why.empty()) {
    status = Fail(3, why);
    return false;
  }
  return true;
}

// The folders beside the station's program that the plan's items file
// into: the picture under review of the manual camera items, the device
// ID files. "" when they can take files; else why not.
std::string Station::HostFolderProblem() {
  bool review = false, deviceId = false;
  for (const PlanItem& i : plan_.items) {
    if (!i.tested) continue;
    review = review || i.command == "HW@CMR" || i.command == "HW@SCMR" || i.command == "HW@CMRSPECIAL";
    deviceId = deviceId || i.command == "HW@GETID";
  }
  if (!review && !deviceId) return std::string();
  std::string program, why;
  if (!ProgramFolder(program, why)) return why;
  if (review && !CheckHostFolder((fs::path(program) / "Image").string(), "the pictures' folder Image/", why))
    return why;
  if (deviceId && !CheckHostFolder((fs::path(program) / "MmiDeviceId").string(), "the device IDs' folder MmiDeviceId/", why))
    return why;
  return std::string();
}

std::string Station::DeviceOf(int com) const {
  auto dev = devices_.find(com);
  return dev != devices_.end() ? dev->second : std::string();
}

// After a run with signs of a failing port: the port opened afresh, and one
// line written. "" when it works; else why not.
std::string Station::ProbeControllerPort() {
  const int com = plan_.controllerCom;
  Listener quiet;
  std::string block = PortBlock(false, true);
  if (plugin_.openEx(block.c_str(), OnMessage, &quiet) != 0) return DiagnosePort(com, DeviceOf(com));
  std::vector<char> reply(81920, '\0');
  if (plugin_.atCmd(com, "INVALID_CMD", reply.data(), 500) == kAtSendFail)
    return "writes to COM" + std::to_string(com) + " fail: " + DiagnosePort(com, DeviceOf(com));
  return std::string();
}

bool Station::OpenPorts(int& status) {
  for (bool mobile : {false, true}) {
    int com = mobile ? plan_.mobileCom : plan_.controllerCom;
    if (!com) continue;
    Listener portMessages;  // a refusal is told in the station's own error
    std::string block = PortBlock(mobile, true);
    if (plugin_.openEx(block.c_str(), OnMessage, &portMessages) != 0) {
      // The plug-in says only that the open failed; the system says why.
      status = Fail(3, "cannot open COM" + std::to_string(com) + ": " + DiagnosePort(com, DeviceOf(com)));
      ClosePorts();
      return false;
    }
    portsOpen_ = true;
  }
  return true;
}

void Station::ClosePorts() {
  if (!portsOpen_) return;
  for (bool mobile : {true, false}) {
    int com = mobile ? plan_.mobileCom : plan_.controllerCom;
    if (!com) continue;
    std::string block = PortBlock(mobile, false);
    Listener portMessages;
    portMessages.console = console_.get();
    portMessages.trace = trace_.get();
    plugin_.closeEx(block.c_str(), OnMessage, &portMessages);
  }
  portsOpen_ = false;
}

int Station::Check() {
  std::vector<char> reply(81920, '\0');
  auto dev = devices_.find(plan_.controllerCom);
  Say("fixture controller on COM" + std::to_string(plan_.controllerCom) +
      (dev != devices_.end() ? " (" + dev->second + ")" : ""));
  plugin_.atCmd(plan_.controllerCom, "INVALID_CMD", reply.data(), 500);  // clears the controller's line
  int outcome = plugin_.atCmd(plan_.controllerCom, "HW@GETVER", reply.data(), 1000);
  if (outcome != kAtOk) {
    Say(outcome == kAtTimeout ? "no answer to HW@GETVER within 1000 ms"
                              : "HW@GETVER failed (outcome " + std::to_string(outcome) + ")");
    ClosePorts();
    return 3;
  }
  std::string version(reply.data());
  version = version.substr(0, version.find("\r\n"));
  std::string target = plan_.StationValue("TarVer");
  auto head = [](const std::string& v) {
    size_t dot = v.rfind('.');
    return dot == std::string::npos ? std::optional<std::string>() : v.substr(0, dot);
  };
  bool match = head(version) && head(target) && *head(version) == *head(target);
  Say("controller version " + Shown(version) + ", plan's TarVer " + target +
      (match ? ": they match" : ": they do not match (the plug-in compares them up to the last dot)"));
  ClosePorts();
  // The plug-in refuses to set up on a mismatch, so a run would stop with 3.
  return match ? kExitPassed : kExitStationFailed;
}

// "" when the run's record is where the handset's next run looks for it;
// else what was not stored.
std::string Station::StoreCutShortRun(const RunReport& report, bool sessionStarted,
                                      const std::vector<std::string>& failed, size_t reached,
                                      const std::string& why, double seconds) {
  // The serial number the plug-in wrote into the run log when the session
  // started; without one the run goes in as "no serial number".
  const std::string serial = sessionStarted ? report.BannerSerial() : std::string();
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
    if (!record.empty() && !PlainFileName(serial)) {
      notStored = std::string("error record ") + kErrorDir + "/" + Shown(serial) +
                  " was not written: the serial number cannot name a file";
    } else if (!record.empty() && !WriteErrorRecord(std::string(kErrorDir) + "/" + serial, record, whyNot)) {
      notStored = std::string("error record ") + kErrorDir + "/" + Shown(serial) + " was not written: " + whyNot;
    }
  }
  std::string gbk;
  if (!Utf8ToGbk(why, gbk)) gbk = "the run was cut short";
  const std::string summary = std::string("HardVersion=|ERRCODE=") + kStoppedCode + "|ERRMSG=" + gbk;
  plugin_.putRunSummary(kStationTag, serial.c_str(), 1, static_cast<int>(seconds), summary.c_str(), 0,
                        std::atoi(window_.c_str()));
  return notStored;
}

bool Station::RunHandset(int number, int total) {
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
    int result = plugin_.mmiTest(item.block.c_str(), OnMessage, &listener_);
    {
      std::lock_guard<std::mutex> lock(now_.mu);
      now_.asking = false;
    }
    std::vector<std::string> said = listener_.Take();
    std::vector<Upload> these = uploads_.Take();
    uploads.insert(uploads.end(), these.begin(), these.end());
    bool shownRow = false, switchFailed = false;
    TableRow row;
    for (const std::string& m : said) {
      if (!setupDone_ && m.rfind(kTargetVersion, 0) == 0) {
        setupDone_ = true;
        floor.SetupDone();
      }
      if (m.rfind(kSwitchFailed, 0) == 0) switchFailed = true;
      TableRow r;
      if (ParseTableLine(m, r) && !r.head) {
        row = r;
        shownRow = true;
      }
    }
    if (result == -1 && !setupDone_) {
      console_->SetProgress("");
      stationError_ = "the plug-in's set-up failed" + (said.empty() ? std::string() : ": " + Inline(said.back())) +
                      " (is the fixture controller connected, and is the plan's TarVer its version?)";
      Say(stationError_);
      return false;
    }
    // Tested items show a result line; the run end shows none but runs
    // whenever it is on.
    bool dispatched = shownRow || (item.command == "HW@DEINIT" && item.tested && !switchFailed);
    if (dispatched) floor.Dispatched(item, result == 0);
    live_.ItemEnded(number, report.BannerSerial(), item.command, dispatched, result == 0);
    if (result != 0) {
      allZero = false;
      if (dispatched && item.command != "HW@DEINIT") failedCommands.push_back(item.command);
      if (shownRow) {
        // The command first: several kinds share a display name (LCD背光 is
        // HW@BLT and HW@BLTEX), and the line needs to know which one failed.
        std::u32string what = std::u32string(item.command.begin(), item.command.end()) + U" " + row.name + U" " + row.result;
        std::u32string text = row.text;
        while (!text.empty() && text.back() == U' ') text.pop_back();
        if (!text.empty() && text != U"N/A") what += U" " + text;
        failures.push_back(EncodeUtf8(Printable(what)));
      } else {
        failures.push_back(item.command + ": " + (said.empty() ? "result " + std::to_string(result) : Inline(said.back())));
      }
    }
    if (result == 3 || result == 4 || result == 5 || result == 14) portSuspect = true;
    if (item.command == "HW@INIT" && shownRow) {
      sessionStarted = result == 0;
      report.SessionStarted();
    }
    bool lost = false;
    for (const Upload& u : these) lost = lost || u.row == 0;
    if (switchFailed) {
      // The plug-in cannot set the port's lines: every later item would
      // fail the same way without reaching the fixture.
      reached = i;
      portFailure = kSwitchFailed;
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

  Outcome o;
  const bool named = report.runStored() && !run.serial.empty();
  o.key = named ? run.serial : "#" + std::to_string(number);
  o.stopped = stopped;
  o.passed = allZero && cut.empty() && notStored.empty() && (!report.runStored() || run.failed == 0);
  o.retest = lastPassed_.count(o.key) != 0;
  o.figures = f;
  std::string name = named ? Shown(run.serial) : "(no serial number)";
  std::string why;
  for (const std::string& w : failures) why += (why.empty() ? ": " : "; ") + w;
  if (!portFailure.empty()) why += (why.empty() ? ": " : "; ") + ("COM" + std::to_string(plan_.controllerCom) + " failed: " + portFailure);
  for (const std::string& n : notStored) why += (why.empty() ? ": " : "; ") + ("NOT STORED: " + n);
  std::string verdict = stopped ? "STOPPED (" + cut + "; stored as failed)" : o.passed ? "PASS" : "FAIL";
  Say("run " + std::to_string(number) + ", handset " + name + (o.retest ? " (retest)" : "") + ": " + verdict +
      why + " | " + FiguresText(f));
  if (!stopped) lastPassed_[o.key] = o.passed;
  outcomes_.push_back(o);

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
  return stationError_.empty() && !stopped;
}

// An automatic camera item without its reference picture stores the first
// handset's photo as the reference and fails that handset: a reference made
// by whatever phone comes first is no reference. Said before the first
// handset, so that the golden sample can go first.
void Station::WarnOfMissingReferences() {
  for (const PlanItem& item : plan_.items) {
    if (!item.tested || (item.command != "HW@CMRAUTO" && item.command != "HW@SCMRAUTO")) continue;
    std::string limit;
    for (const PlanParam& p : item.own)
      if (p.name == "LimitFileName") limit = p.value;
    if (limit.empty()) continue;
#ifndef _WIN32
    for (char& c : limit)
      if (c == '\\') c = '/';
#endif
    const fs::path reference = fs::absolute(fs::u8path(limit + "RefImg.jpg"));
    std::error_code ec;
    if (fs::exists(reference, ec)) continue;
    Say("warning: " + item.command + " (plan line " + std::to_string(item.line) + ") compares each photo with " +
        reference.u8string() + ", which does not exist yet: the first handset's photo would become the reference "
        "and that handset fail; make the reference first with the golden sample (HW@MAKEIMG, as "
        "examples/demo-reference.xml does)");
  }
}

// The line database's backlog. Rows wait in the results file until the line
// confirms them; at the close the station gives the forwarder a few seconds.
void Station::SayLine(bool closing) {
  if (!lineOn_) return;
  char state[256] = {0};
  long long waiting = plugin_.lineStatus(state, sizeof state);
  // The flush returns as soon as an attempt fails: a line that is away
  // does not hold the station up.
  if (closing) {
    waiting = plugin_.lineFlush(kLineFlushMs);
    plugin_.lineStatus(state, sizeof state);
  }
  std::string text = "line database " + lineShown_ + ": " + std::to_string(waiting) +
                     (waiting == 1 ? " row waits" : " rows wait") + " to be forwarded (" + state + ")";
  if (closing && waiting > 0) text += "; they stay in " + results_ + " and go at the next start";
  Say(text);
}

int Station::Test() {
  const int total = opt_.handsets >= 0 ? opt_.handsets : plan_.handsets >= 0 ? plan_.handsets : 1;
  size_t skipped = 0;
  for (const PlanItem& i : plan_.items) skipped += i.tested ? 0 : 1;
  Say("plan " + plan_.file + ": " + std::to_string(plan_.items.size()) + " items" +
      (skipped ? " (" + std::to_string(skipped) + " with IsTest 0)" : "") + ", " +
      (total ? std::to_string(total) + (total == 1 ? " handset" : " handsets") : std::string("handsets until stopped")));
  Say("plug-in " + pluginPath_);
  if (!simDevice_.empty()) Say(simDevice_);
  if (desk_) Say("operator: " + desk_->Describe() + "; pictures under review in " + reviewFolder_);
  for (const auto& [com, device] : devices_)
    if (com != simCom_)
      Say("COM" + std::to_string(com) + " = " + device);
  Say("work folder " + fs::current_path().string() + ": run log " + runLog_ + ", error records " + kErrorDir +
      "/, results " + results_);
  WarnOfMissingReferences();
  if (!lineStart_.empty()) Say(lineStart_);

  const Usage start = UsageNow();
  for (int n = 1; total == 0 || n <= total; ++n) {
    if (watch_->stops() > 0) break;
    if (opt_.prompt) {
      Say("place handset " + std::to_string(n) + " in the fixture and press Enter (q and Enter: stop)");
      std::string answer;
      if (!std::getline(std::cin, answer) || answer == "q") break;
    }
    if (!RunHandset(n, total)) break;
  }
  const Usage end = UsageNow();
  ClosePorts();
  SayLine(true);
  if (!setupDone_ && !stationError_.empty()) return kExitStationFailed;

  std::vector<RunFiguresEntry> runs;
  int stoppedRuns = 0;
  for (const Outcome& o : outcomes_) {
    runs.push_back({o.figures, o.retest, !o.stopped});
    stoppedRuns += o.stopped ? 1 : 0;
  }
  RunFigures session;
  session.wall = end.wall - start.wall;
  session.cpu = end.cpu - start.cpu;
  session.threadCpu = end.threadCpu - start.threadCpu;
  int failedHandsets = 0;
  for (const auto& [key, passed] : lastPassed_) failedHandsets += passed ? 0 : 1;
  int handsets = static_cast<int>(lastPassed_.size());
  int passedOnRetest = 0;
  {
    std::map<std::string, int> runsOf;
    for (const Outcome& o : outcomes_)
      if (!o.stopped) ++runsOf[o.key];
    for (const auto& [key, n] : runsOf) passedOnRetest += n > 1 && lastPassed_[key] ? 1 : 0;
  }
  const int counted = static_cast<int>(outcomes_.size()) - stoppedRuns;
  std::string verdict = handsets == 0 ? "no handset was tested"
                        : failedHandsets == 0
                            ? (handsets == 1 ? "the handset passed" : "every handset passed") +
                                  (passedOnRetest ? " (" + std::to_string(passedOnRetest) + " on its retest)" : std::string())
                            : std::to_string(failedHandsets) + " of " + std::to_string(handsets) +
                                  (handsets == 1 ? " handset" : " handsets") + " failed";
  Say("summary: " + std::to_string(counted) + (counted == 1 ? " run of " : " runs of ") + std::to_string(handsets) +
      (handsets == 1 ? " handset, " : " handsets, ") + verdict +
      (stoppedRuns ? " (" + std::to_string(stoppedRuns) + (stoppedRuns == 1 ? " run" : " runs") +
                         " stopped, not counted)"
                   : std::string()) +
      ". " + SessionFigures(runs, session, simulated_));
  if (!stationError_.empty()) return kExitStationFailed;
  if (stoppedRuns) return kExitStopped;
  return handsets > 0 && failedHandsets == 0 ? kExitPassed : kExitFailed;
}

int Station::Run() {
  int status = 0;
  if (Prepare(status) && OpenPorts(status)) status = opt_.command == Command::Check ? Check() : Test();
  if (trace_ || lineMeter_) {
    plugin_.setTrace(nullptr, nullptr);
    FlushTrace();
  }
  return status;
}

}  // namespace

std::string SessionStartBound() {
  // Three passes; in each, up to five announcements of Timeout + 20 s, 300 ms
  // apart, and, once one is accepted, up to 6 s of serial queries (sent
  // again while 5 s have not passed, 1 s each). The longest: two passes
  // accepted at the fifth announcement with a silent handset, then a third
  // in which no announcement is accepted.
  const long long perTimeoutMs = 13, fixedMs = 2 * (4 * (20000 + 300) + 100 + 6000) + 5 * 20000 + 4 * 300;
  const long long at3000 = perTimeoutMs * 3000 + fixedMs;
  return "HW@INIT waits for the fixture and the handset: at most 3 passes of up to 5 announcements (each up to\n"
         "  Timeout + 20 s, 300 ms apart) and 6 s of serial queries, in all up to " +
         std::to_string(perTimeoutMs) + " x Timeout + " + Fixed(static_cast<double>(fixedMs) / 1000.0, 1) +
         " s\n  (" + Fixed(static_cast<double>(at3000) / 1000.0, 1) + " s, over 5 minutes, at Timeout 3000).\n";
}

// The station works inside its work folder; a caller (a benchmark, a host
// that runs the station more than once) gets its own folder back, after
// the station and the plug-in's files are closed.
class FolderKept {
 public:
  FolderKept() : folder_(fs::current_path(ec_)) {}
  ~FolderKept() {
    if (!ec_) fs::current_path(folder_, ec_);
  }

 private:
  std::error_code ec_;
  fs::path folder_;
};

int RunStation(const Options& options, std::ostream& out, std::ostream& err) {
  FolderKept kept;
  Station station(options, out, err);
  return station.Run();
}

void ListItems(std::ostream& out) {
  out << "Every item reads:\n";
  for (const ParamInfo& p : CommonParams()) out << "  " << p.name << (p.required ? "" : " (optional)") << ": " << p.meaning << "\n";
  out << "Station settings, on <Station> and inherited by every item:\n";
  for (const ParamInfo& p : StationParams()) out << "  " << p.name << ": " << p.meaning << "\n";
  out << "Test kinds (TestCMD, display name, own parameters, floor of a passing item):\n";
  for (const ItemKind& k : ItemKinds()) {
    out << "  " << k.command << "  " << k.display << (k.built ? "" : "  [NOT BUILT YET: the plug-in fails it]")
        << "  floor "
        << (k.floorPlusTimeout ? "Timeout + " : "") << k.floorMs << " ms (" << k.floorWhy << ")\n";
    for (const ParamInfo& p : k.params)
      out << "      " << p.name << (p.required ? "" : " (optional)") << ": " << p.meaning << "\n";
  }
  out << SessionStartBound();
}

}  // namespace zvstation
