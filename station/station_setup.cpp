// The station's set-up: the plan read, the console, the plug-in loaded and
// bound, the results database, the line database, the embedded simulator,
// the operator's answerer, the storage checked and the ports opened; and
// `check`, which asks the controller its version.
#include "station.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "runner.h"
#include "storage.h"
#include "text_codec.h"
#include "zv_text.h"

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

std::string Absolute(const std::string& path, const fs::path& base) {
  fs::path p(path);
  if (p.is_relative()) p = base / p;
  return p.lexically_normal().string();
}

}  // namespace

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
  records_.onRecord = [this](const ItemRecord& r) { OnRecord(r); };
  plugin_.setOutcomeObserver(OutcomeLog::OnOutcome, &records_);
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
  // The floor counts the camera walks' listings from the line trace, and
  // for a device on a real line its replies' bytes at the port's baud rate
  // (the embedded simulator's replies are counted where it serves them).
  if (plugin_.setTrace) {
    lineMeter_ = std::make_unique<LineMeter>(simulated_ ? 0 : baud_);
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
  runLog_ = ZV_RUN_LOG_PREFIX + window_ + ZV_RUN_LOG_SUFFIX;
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
    lineShown_ = zvtext::MaskConninfo(lineDb);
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
  std::vector<char> reply(ZV_REPLY_AREA_SIZE, '\0');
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
  std::vector<char> reply(ZV_REPLY_AREA_SIZE, '\0');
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

}  // namespace zvstation
