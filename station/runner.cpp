#include "runner.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "console.h"
#include "exports/zv_exports.h"
#include "item_kinds.h"
#include "os_support.h"
#include "plan.h"
#include "plugin_loader.h"
#include "results_reader.h"
#include "text_codec.h"

#ifndef _WIN32
#include "pty_simulator.h"
#include "sim_profile.h"
#endif

namespace fs = std::filesystem;

namespace zvstation {
namespace {

typedef int(ZV_CALL* SetResultsFn)(const char*);  // the host library's
typedef long long(ZV_CALL* LineStatusFn)(char*, int);
typedef long long(ZV_CALL* LineFlushFn)(int);

#ifdef _WIN32
constexpr const char* kHostLibrary = "Plenkor.dll";
#else
constexpr const char* kHostLibrary = "libPlenkor.so";
#endif

constexpr const char* kTargetVersion = "Target Version: ";
constexpr const char* kErrorDir = "MmiErrDir";
constexpr int kLineFlushMs = 5000;

std::string Fixed(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// A device's or the plug-in's GBK text, safe and readable in UTF-8.
std::string Shown(const std::string& gbk) { return EncodeUtf8(Printable(DecodeGbk(gbk))); }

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

// What the station hears from the plug-in: every message goes to the
// console and is kept for the call under way, so that the runner can tell
// a tested item from a skipped one and name what failed.
struct Listener {
  Console* console = nullptr;
  std::mutex mu;
  std::vector<std::string> messages;

  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> m;
    m.swap(messages);
    return m;
  }
};

void ZV_CALL OnMessage(void* context, const char* text) {
  if (!context || !text) return;
  Listener* l = static_cast<Listener*>(context);
  if (l->console) l->console->PluginText(text);
  std::lock_guard<std::mutex> lock(l->mu);
  l->messages.push_back(text);
}

// The simulated devices' share of the floor, gathered on the simulator's
// thread: a reply that comes d ms after its request is seen at the first
// 100 ms poll after d. (A pseudo-terminal has no line speed, so bytes cost
// no time of their own there.)
struct DeviceTime {
  std::atomic<long long> extraPollMs{0};
};

// The error records in MmiErrDir, to say which a run wrote or removed.
std::map<std::string, std::string> ErrorRecords() {
  std::map<std::string, std::string> records;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(kErrorDir, ec)) {
    if (!e.is_regular_file(ec)) continue;
    std::ifstream in(e.path(), std::ios::binary);
    records[e.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return records;
}

std::string RecordLines(const std::string& bytes) {
  std::string out;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t nl = bytes.find('\n', start);
    std::string line = bytes.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out += (out.empty() ? "" : ", ") + Shown(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out.empty() ? "(empty)" : out;
}

uintmax_t FileSize(const std::string& file) {
  std::error_code ec;
  uintmax_t n = fs::file_size(file, ec);
  return ec ? 0 : n;
}

struct RunFigures {
  double wall = 0, cpu = 0, threadCpu = 0, floorItems = 0, floorDevices = 0;
  double floor() const { return floorItems + floorDevices; }
};

std::string FiguresText(const RunFigures& f) {
  return "wall " + Fixed(f.wall, 2) + " s, CPU " + Fixed(f.cpu, 3) + " s, floor " + Fixed(f.floor(), 2) + " s";
}

class Station {
 public:
  Station(const Options& o, std::ostream& out, std::ostream& err) : opt_(o), out_(out), err_(err) {}
  int Run();

 private:
  int Fail(int status, const std::string& message) {
    err_ << "zv-station: " << message << "\n";
    err_.flush();
    return status;
  }
  void Say(const std::string& line) { console_->Line("[station] " + line); }
  bool Prepare(int& status);
  bool OpenPorts(int& status);
  void ClosePorts();
  int Check();
  int Test();
  bool RunHandset(int number, int total, bool& stationFailed);
  void SayLine(bool closing);
  std::string PortBlock(bool mobile, bool withBaud) const;

  const Options& opt_;
  std::ostream& out_;
  std::ostream& err_;
  Plan plan_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<PluginLibrary> lib_;
  AT_MMI_TEST_Fn mmiTest_ = nullptr;
  ComPortOpen_Ex_Fn openEx_ = nullptr;
  ComPortClose_Ex_Fn closeEx_ = nullptr;
  AT_CMD_Fn atCmd_ = nullptr;
  ComPortSetDevice_Fn setDevice_ = nullptr;
  LineStatusFn lineStatus_ = nullptr;
  LineFlushFn lineFlush_ = nullptr;
  std::string lineShown_;  // the line database as shown, no password
  Listener listener_;
  DeviceTime device_;
  bool simulated_ = false;
  std::string simDevice_;
  int simCom_ = 0;
#ifndef _WIN32
  std::unique_ptr<zvsim::PtySimulator> sim_;
#endif
  std::unique_ptr<StopWatch> watch_;
  std::map<int, std::string> devices_;  // COM number to the device it opens
  std::string results_, runLog_, pluginPath_;
  bool portsOpen_ = false;
  bool setupDone_ = false;

  // Per handset, for the summary.
  struct Outcome {
    std::string key;  // serial number (GBK), or "#n" when none was read
    bool passed = false;
    bool retest = false;
    RunFigures figures;
  };
  std::vector<Outcome> outcomes_;
  std::map<std::string, bool> lastPassed_;
  int uncounted_ = 0;
};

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
  for (const std::string& w : plan_.warnings) err_ << "zv-station: " << w << "\n";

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
  else pluginPath_ = ZV_DEFAULT_PLUGIN;
  fs::path work = opt_.workdir.empty() ? cwd : fs::path(Absolute(opt_.workdir, cwd));
  for (const PortDevice& p : plan_.ports) devices_[p.com] = Absolute(p.device, planDir);
  for (const auto& [com, device] : opt_.ports) devices_[com] = Absolute(device, cwd);
  std::vector<std::string> profiles;
  if (!opt_.simProfiles.empty()) {
    for (const std::string& f : opt_.simProfiles) profiles.push_back(Absolute(f, cwd));
  } else {
    for (const std::string& f : plan_.simulator.profiles) profiles.push_back(Absolute(f, planDir));
  }
  simulated_ = !opt_.noSim && (opt_.sim || plan_.simulator.set);

  // Signals are blocked before the simulator's thread starts, so only the
  // watch thread ever takes them.
  Console* console = console_.get();
  watch_ = std::make_unique<StopWatch>(
      [console](int stops) {
        console->Line(stops == 1 ? "[station] stopping after this handset (Ctrl-C again: after this item)"
                                 : "[station] stopping after this item");
      },
      [console] { console->Tick(); }, 250);

  lib_ = std::make_unique<PluginLibrary>(pluginPath_);
  if (!lib_->loaded()) {
    // dlerror() names the file itself; once is enough.
    std::string why = lib_->error();
    if (why.rfind(pluginPath_ + ": ", 0) == 0) why = why.substr(pluginPath_.size() + 2);
    status = Fail(3, "cannot load the plug-in " + pluginPath_ + ": " + why);
    return false;
  }
  mmiTest_ = lib_->Get<AT_MMI_TEST_Fn>("AT_MMI_TEST");
  openEx_ = lib_->Get<ComPortOpen_Ex_Fn>("ComPortOpen_Ex");
  closeEx_ = lib_->Get<ComPortClose_Ex_Fn>("ComPortClose_Ex");
  atCmd_ = lib_->Get<AT_CMD_Fn>("AT_CMD");
  setDevice_ = lib_->Get<ComPortSetDevice_Fn>("ComPortSetDevice");
  auto setResults = reinterpret_cast<SetResultsFn>(lib_->DependencySymbol(kHostLibrary, "PlenkorSetResultsPath"));
  for (auto [fn, name] : {std::pair<bool, const char*>{mmiTest_ != nullptr, "AT_MMI_TEST"},
                          {openEx_ != nullptr, "ComPortOpen_Ex"},
                          {closeEx_ != nullptr, "ComPortClose_Ex"},
                          {atCmd_ != nullptr, "AT_CMD"}}) {
    if (!fn) {
      status = Fail(3, "the plug-in " + pluginPath_ + " has no export " + name + ": is it Zentravolis?");
      return false;
    }
  }
  if (!setResults) {
    status = Fail(3, "the plug-in " + pluginPath_ + " was not loaded with the host library " +
                         kHostLibrary + " (no PlenkorSetResultsPath)");
    return false;
  }

  std::error_code ec;
  fs::create_directories(work, ec);
  fs::current_path(work, ec);
  if (ec) {
    status = Fail(3, "cannot work in " + work.string() + ": " + ec.message());
    return false;
  }
  // The plug-in files error records there but never makes the folder.
  fs::create_directory(kErrorDir, ec);
  if (!opt_.results.empty()) results_ = Absolute(opt_.results, cwd);
  else results_ = Absolute(plan_.results.empty() ? "results.db" : plan_.results, work);
  if (setResults(results_.c_str()) != 0) {
    status = Fail(3, "the host library refused the results database " + results_);
    return false;
  }
  const std::string stationName = !opt_.station.empty() ? opt_.station : plan_.stationName;
  if (!stationName.empty()) {
    auto setName = reinterpret_cast<SetResultsFn>(lib_->DependencySymbol(kHostLibrary, "PlenkorSetStationName"));
    std::string gbk;
    if (!Utf8ToGbk(stationName, gbk)) {
      status = Fail(2, "the station name '" + stationName + "' is not UTF-8 text that GBK can hold");
      return false;
    }
    if (!setName || setName(gbk.c_str()) != 0) {
      status = Fail(3, "the host library refused the station name " + stationName);
      return false;
    }
  }
  const std::string lineDb = !opt_.lineDb.empty() ? opt_.lineDb : plan_.lineDb;
  if (!lineDb.empty()) {
    auto setLine = reinterpret_cast<SetResultsFn>(lib_->DependencySymbol(kHostLibrary, "PlenkorSetLineDatabase"));
    lineStatus_ = reinterpret_cast<LineStatusFn>(lib_->DependencySymbol(kHostLibrary, "PlenkorLineStatus"));
    lineFlush_ = reinterpret_cast<LineFlushFn>(lib_->DependencySymbol(kHostLibrary, "PlenkorLineFlush"));
    lineShown_ = ShownConninfo(lineDb);
    if (!setLine || !lineStatus_ || !lineFlush_ || setLine(lineDb.c_str()) != 0) {
      lineStatus_ = nullptr;
      status = Fail(3, "the host library refused the line database " + lineShown_ +
                           " (not a libpq connection string, or a build without the forwarder)");
      return false;
    }
  }
  std::string window;
  Utf8ToGbk(plan_.StationValue("Window"), window);
  runLog_ = "Tolvaren_Window" + window + ".log";

  if (simulated_) {
#ifdef _WIN32
    status = Fail(2, "the embedded simulator needs pseudo-terminals (Linux); serve the fixture with "
                     "zv-sim on Linux and link the COM port to it");
    return false;
#else
    std::vector<zvsim::HandsetKind> kinds;
    for (const std::string& f : profiles) {
      zvsim::HandsetKind kind{fs::path(f).filename().string(), zvsim::Profile()};
      if (!zvsim::LoadProfileFile(f, kind.profile, error)) {
        status = Fail(2, error);
        return false;
      }
      kinds.push_back(std::move(kind));
    }
    int retests = opt_.simRetests >= 0 ? opt_.simRetests : plan_.simulator.retests;
    zvsim::HandsetLine::Observer observer;
    DeviceTime* dt = &device_;
    bool verbose = opt_.verbose;
    observer.exchange = [dt, console, verbose](const zvsim::LineExchange& e) {
      const zvsim::Reply& r = e.exchange.reply;
      if (!r.silent && r.delayMs > 0) dt->extraPollMs += (static_cast<long long>(r.delayMs) + 99) / 100 * 100 - 100;
      if (verbose) {
        std::string answer = r.silent ? "(silent)" : Shown(r.bytes);
        if (!r.silent && r.delayMs) answer += " (after " + std::to_string(r.delayMs) + " ms)";
        console->Line(std::string("  sim| h") + std::to_string(e.handset) + " " +
                      zvsim::PathName(e.exchange.path) + ": " + Shown(e.exchange.line) + "  ->  " + answer);
      }
    };
    if (verbose) observer.note = [console](const std::string& note) { console->Line("  sim| " + Shown(note)); };
    std::string names;
    for (const zvsim::HandsetKind& k : kinds) names += (names.empty() ? "" : ", ") + k.name;
    sim_ = std::make_unique<zvsim::PtySimulator>(std::move(kinds), retests, observer);
    if (!sim_->ok()) {
      status = Fail(3, std::string("cannot make a pseudo-terminal for the simulator: ") + std::strerror(errno));
      return false;
    }
    int com = plan_.simulator.com ? plan_.simulator.com : plan_.controllerCom;
    devices_[com] = sim_->slavePath();
    simCom_ = com;
    simDevice_ = "COM" + std::to_string(com) + " = embedded simulator on " + sim_->slavePath() + " (" +
                 (names.empty() ? "every handset passes" : "profiles " + names) + ", " +
                 std::to_string(retests) + (retests == 1 ? " retest" : " retests") + ")";
#endif
  }
  for (const auto& [com, device] : devices_) {
    if (!setDevice_) {
      err_ << "zv-station: warning: COM" << com << " opens Windows's own device; " << device << " is ignored\n";
      continue;
    }
    if (setDevice_(com, device.c_str()) != 0) {
      status = Fail(3, "the plug-in refused the device " + device + " for COM" + std::to_string(com));
      return false;
    }
  }
  return true;
}

bool Station::OpenPorts(int& status) {
  for (bool mobile : {false, true}) {
    int com = mobile ? plan_.mobileCom : plan_.controllerCom;
    if (!com) continue;
    Listener portMessages;  // a refusal is told in the station's own error
    std::string block = PortBlock(mobile, true);
    if (openEx_(block.c_str(), OnMessage, &portMessages) != 0) {
      std::vector<std::string> said = portMessages.Take();
      auto dev = devices_.find(com);
      status = Fail(3, "cannot open COM" + std::to_string(com) +
                           (dev != devices_.end() ? " (" + dev->second + ")" : "") +
                           (said.empty() ? std::string() : ": " + Shown(said.back())));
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
    closeEx_(block.c_str(), OnMessage, &portMessages);
  }
  portsOpen_ = false;
}

int Station::Check() {
  std::vector<char> reply(81920, '\0');
  auto dev = devices_.find(plan_.controllerCom);
  Say("fixture controller on COM" + std::to_string(plan_.controllerCom) +
      (dev != devices_.end() ? " (" + dev->second + ")" : ""));
  atCmd_(plan_.controllerCom, "INVALID_CMD", reply.data(), 500);  // clears the controller's line
  int outcome = atCmd_(plan_.controllerCom, "HW@GETVER", reply.data(), 1000);
  if (outcome != 0) {
    Say(outcome == -2 ? "no answer to HW@GETVER within 1000 ms" : "HW@GETVER failed (outcome " + std::to_string(outcome) + ")");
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
  return match ? 0 : 1;
}

bool Station::RunHandset(int number, int total, bool& stationFailed) {
  const Usage u0 = UsageNow();
  const ResultsSnapshot db0 = ReadResults(results_);
  const auto records0 = ErrorRecords();
  const uintmax_t log0 = FileSize(runLog_);
  const long long extra0 = device_.extraPollMs;
  double floorMs = 0;
  bool allZero = true;
  std::vector<std::string> failures;

  Say("handset run " + std::to_string(number) + (total ? " of " + std::to_string(total) : ""));
  const size_t count = plan_.items.size();
  for (size_t i = 0; i < count; ++i) {
    if (watch_->stops() >= 2) {
      Say("handset run " + std::to_string(number) + " abandoned after item " + std::to_string(i));
      allZero = false;
      break;
    }
    const PlanItem& item = plan_.items[i];
    console_->SetProgress("handset " + std::to_string(number) + (total ? "/" + std::to_string(total) : "") +
                          " | item " + std::to_string(i + 1) + "/" + std::to_string(count) + " " +
                          item.command + " " + item.kind->display);
    int result = mmiTest_(item.block.c_str(), OnMessage, &listener_);
    std::vector<std::string> said = listener_.Take();
    bool shownRow = false;
    TableRow row;
    for (const std::string& m : said) {
      if (!setupDone_ && m.rfind(kTargetVersion, 0) == 0) {
        setupDone_ = true;
        floorMs += kSetupFloorMs;
      }
      TableRow r;
      if (ParseTableLine(m, r) && !r.head) {
        row = r;
        shownRow = true;
      }
    }
    if (result == -1 && !setupDone_) {
      console_->SetProgress("");
      Say("the plug-in's set-up failed" + (said.empty() ? std::string() : ": " + Shown(said.back())) +
          " (is the fixture controller connected, and is the plan's TarVer its version?)");
      stationFailed = true;
      return false;
    }
    // Tested items show a result line; the run end shows none but runs
    // whenever it is on.
    bool dispatched = shownRow || (item.command == "HW@DEINIT" && item.tested);
    if (dispatched) {
      if (item.kind->floorMs < 0) ++uncounted_;
      else floorMs += item.kind->floorMs + (item.command == "HW@MUSIC" && item.hasRefSize ? kPollMs : 0);
    }
    if (result != 0) {
      allZero = false;
      if (shownRow) {
        std::u32string what = row.name + U" " + row.result;
        std::u32string text = row.text;
        while (!text.empty() && text.back() == U' ') text.pop_back();
        if (!text.empty() && text != U"N/A") what += U" " + text;
        failures.push_back(EncodeUtf8(Printable(what)));
      } else {
        failures.push_back(item.command + ": " + (said.empty() ? "result " + std::to_string(result) : Shown(said.back())));
      }
    }
  }
  console_->SetProgress("");

  const Usage u1 = UsageNow();
  RunFigures f;
  f.wall = u1.wall - u0.wall;
  f.cpu = u1.cpu - u0.cpu;
  f.threadCpu = u1.threadCpu - u0.threadCpu;
  f.floorItems = floorMs / 1000.0;
  if (simulated_)
    f.floorDevices = static_cast<double>(device_.extraPollMs - extra0) / 1000.0;

  // What the run left behind: the run log's new lines, the error records,
  // the results database's rows.
  const uintmax_t log1 = FileSize(runLog_);
  if (log1 > log0) {
    std::ifstream in(runLog_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(log0));
    std::string added((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An entry starts with its time stamp; some (a folder listing) run over
    // several lines of the file.
    size_t start = 0, entries = 0;
    std::vector<std::string> shown;
    while (start < added.size()) {
      size_t nl = added.find('\n', start);
      std::string line = added.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) {
        shown.push_back(line);
        if (line[0] == '[' && line.find("]------> ") != std::string::npos) ++entries;
      }
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    Say("run log " + runLog_ + ": " + std::to_string(entries) + (entries == 1 ? " entry" : " entries") + " added");
    for (const std::string& l : shown) console_->Line("    " + Shown(l));
  }
  const auto records1 = ErrorRecords();
  for (const auto& [name, content] : records1) {
    auto was = records0.find(name);
    if (was == records0.end() || was->second != content)
      Say(std::string("error record ") + kErrorDir + "/" + Shown(name) + " written: " + RecordLines(content));
  }
  for (const auto& [name, content] : records0)
    if (!records1.count(name)) Say(std::string("error record ") + kErrorDir + "/" + Shown(name) + " removed");
  const ResultsSnapshot db1 = ReadResults(results_);
  bool newRun = db1.readable && db1.runRows > db0.runRows;
  if (db1.readable)
    Say("results " + fs::path(results_).filename().string() + ": " + std::to_string(db1.itemRows - db0.itemRows) +
        " item rows" + (newRun ? ", 1 run row" : ", no run row"));

  SayLine(false);

  Outcome o;
  o.key = newRun && !db1.serial.empty() ? db1.serial : "#" + std::to_string(number);
  o.passed = allZero && (!newRun || db1.failed == 0);
  o.retest = lastPassed_.count(o.key) != 0;
  o.figures = f;
  std::string name = newRun && !db1.serial.empty() ? Shown(db1.serial) : "(no serial number)";
  std::string verdict = o.passed ? "PASS" : "FAIL";
  std::string why;
  for (const std::string& w : failures) why += (why.empty() ? ": " : "; ") + w;
  Say("run " + std::to_string(number) + ", handset " + name + (o.retest ? " (retest)" : "") + ": " + verdict +
      why + " | " + FiguresText(f));
  lastPassed_[o.key] = o.passed;
  outcomes_.push_back(o);
  return true;
}

// The line database's backlog. Rows wait in the results file until the line
// confirms them; at the close the station gives the forwarder a few seconds.
void Station::SayLine(bool closing) {
  if (!lineStatus_) return;
  char state[256] = {0};
  long long waiting = lineStatus_(state, sizeof state);
  // Waiting is worth it only while the server answers; a line that is away
  // would only hold the station up.
  if (closing && std::strncmp(state, "line database", 13) != 0) {
    waiting = lineFlush_(kLineFlushMs);
    lineStatus_(state, sizeof state);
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
  for (const auto& [com, device] : devices_)
    if (com != simCom_)
      Say("COM" + std::to_string(com) + " = " + device);
  Say("work folder " + fs::current_path().string() + ": run log " + runLog_ + ", error records " + kErrorDir +
      "/, results " + results_);

  const Usage start = UsageNow();
  bool stationFailed = false;
  for (int n = 1; total == 0 || n <= total; ++n) {
    if (watch_->stops() > 0) break;
    if (opt_.prompt) {
      Say("place handset " + std::to_string(n) + " in the fixture and press Enter (q and Enter: stop)");
      std::string answer;
      if (!std::getline(std::cin, answer) || answer == "q") break;
    }
    if (!RunHandset(n, total, stationFailed)) break;
  }
  const Usage end = UsageNow();
  ClosePorts();
  SayLine(true);
  if (stationFailed) return 3;

  RunFigures all, one;
  int full = 0;
  for (const Outcome& o : outcomes_) {
    all.floorItems += o.figures.floorItems;
    all.floorDevices += o.figures.floorDevices;
    if (o.retest) continue;
    ++full;
    one.wall += o.figures.wall;
    one.cpu += o.figures.cpu;
    one.floorItems += o.figures.floorItems;
    one.floorDevices += o.figures.floorDevices;
  }
  all.wall = end.wall - start.wall;
  all.cpu = end.cpu - start.cpu;
  all.threadCpu = end.threadCpu - start.threadCpu;
  if (full) {
    one.wall /= full;
    one.cpu /= full;
    one.floorItems /= full;
    one.floorDevices /= full;
  }
  int failedHandsets = 0;
  for (const auto& [key, passed] : lastPassed_) failedHandsets += passed ? 0 : 1;
  int handsets = static_cast<int>(lastPassed_.size());
  int passedOnRetest = 0;
  {
    std::map<std::string, int> runs;
    for (const Outcome& o : outcomes_) ++runs[o.key];
    for (const auto& [key, n] : runs) passedOnRetest += n > 1 && lastPassed_[key] ? 1 : 0;
  }
  std::string verdict = handsets == 0 ? "no handset was tested"
                        : failedHandsets == 0
                            ? (handsets == 1 ? "the handset passed" : "every handset passed") +
                                  (passedOnRetest ? " (" + std::to_string(passedOnRetest) + " on its retest)" : std::string())
                            : std::to_string(failedHandsets) + " of " + std::to_string(handsets) +
                                  (handsets == 1 ? " handset" : " handsets") + " failed";
  std::string note = uncounted_ ? " (" + std::to_string(uncounted_) + " camera items not in the floor)" : "";
  Say("summary: " + std::to_string(outcomes_.size()) + (outcomes_.size() == 1 ? " run of " : " runs of ") +
      std::to_string(handsets) + (handsets == 1 ? " handset, " : " handsets, ") + verdict + ". All runs: wall " +
      Fixed(all.wall, 2) + " s, CPU " + Fixed(all.cpu, 3) + " s (calling thread " + Fixed(all.threadCpu, 3) +
      " s), floor " + Fixed(all.floor(), 2) + " s (polls and pauses " + Fixed(all.floorItems, 2) + " s" +
      (simulated_ ? ", simulated devices " + Fixed(all.floorDevices, 2) + " s" : std::string()) + ")" + note +
      ", wall/floor " + (all.floor() > 0 ? Fixed(all.wall / all.floor(), 3) : std::string("-")) +
      ". One handset" + (full > 1 ? " (mean of " + std::to_string(full) + " full runs)" : "") + ": " +
      FiguresText(one) + ", wall/floor " + (one.floor() > 0 ? Fixed(one.wall / one.floor(), 3) : std::string("-")));
  return handsets > 0 && failedHandsets == 0 ? 0 : 1;
}

int Station::Run() {
  int status = 0;
  if (!Prepare(status)) return status;
  if (!OpenPorts(status)) return status;
  return opt_.command == Command::Check ? Check() : Test();
}

}  // namespace

int RunStation(const Options& options, std::ostream& out, std::ostream& err) {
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
    out << "  " << k.command << "  " << k.display << "  floor "
        << (k.floorMs < 0 ? std::string("not counted") : std::to_string(k.floorMs) + " ms") << " (" << k.floorWhy << ")\n";
    for (const ParamInfo& p : k.params)
      out << "      " << p.name << (p.required ? "" : " (optional)") << ": " << p.meaning << "\n";
  }
}

}  // namespace zvstation
