#include "runner.h"

#include <filesystem>
#include <iostream>

#include "fixture/session_items.h"
#include "station.h"

namespace fs = std::filesystem;

namespace zvstation {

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
    const HandsetOutcome outcome = RunHandset(n, total);
    if (outcome.tested) summary_.Add(outcome);
    if (!outcome.tested || outcome.stopped || !stationError_.empty()) break;
  }
  const Usage end = UsageNow();
  ClosePorts();
  SayLine(true);
  if (!setupDone_ && !stationError_.empty()) return kExitStationFailed;

  RunFigures session;
  session.wall = end.wall - start.wall;
  session.cpu = end.cpu - start.cpu;
  session.threadCpu = end.threadCpu - start.threadCpu;
  Say(summary_.Text(session, simulated_));
  if (!stationError_.empty()) return kExitStationFailed;
  return summary_.ExitStatus();
}

int Station::Run() {
  int status = 0;
  if (Prepare(status) && OpenPorts(status)) status = opt_.command == Command::Check ? Check() : Test();
  if (trace_ || lineMeter_) {
    plugin_.setTrace(nullptr, nullptr);
    FlushTrace();
  }
  if (plugin_.setOutcomeObserver) plugin_.setOutcomeObserver(nullptr, nullptr);
  return status;
}

std::string SessionStartBound() {
  using namespace fixture;
  const long long fixedMs = SessionStartBoundMs(0), perTimeoutMs = SessionStartBoundMs(1) - fixedMs;
  const long long at3000 = SessionStartBoundMs(3000);
  return "HW@INIT waits for the fixture and the handset: at most " + std::to_string(kSessionPasses) +
         " passes of up to " + std::to_string(kAnnounceAttempts) + " announcements (each up to\n  Timeout + " +
         std::to_string(kAnnounceExtraMs / 1000) + " s, " + std::to_string(kAnnouncePauseMs) +
         " ms apart) and " + std::to_string((kSerialQueryWindowMs + kSerialQueryTimeoutMs) / 1000) +
         " s of serial queries, in all up to " + std::to_string(perTimeoutMs) + " x Timeout + " +
         Fixed(static_cast<double>(fixedMs) / 1000.0, 1) + " s\n  (" +
         Fixed(static_cast<double>(at3000) / 1000.0, 1) + " s, over 5 minutes, at Timeout 3000).\n";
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
