// The station at work, inside zv-station: one object from the start to
// the close, its parts in the files named below. Only runner.cpp makes one.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "console.h"
#include "floor_accounting.h"
#include "handset_outcome.h"
#include "live_state.h"
#include "operator_desk.h"
#include "options.h"
#include "os_support.h"
#include "outcome_log.h"
#include "plan.h"
#include "plugin_binding.h"
#include "results_reader.h"
#include "run_report.h"
#include "session_summary.h"
#include "sim_setup.h"
#include "trace_view.h"

namespace zvstation {

// The summary of a run the station cut short names this instead of an
// item, so that yield figures can tell it apart.
constexpr const char* kStoppedCode = "STOPPED";
constexpr int kLineFlushMs = 5000;
// How long the start waits for the line database's first answer, and
// PlenkorLineContact's answer for a server that turned the station down.
constexpr int kLineContactMs = 5000, kLineRefused = 3;

// The parts, by file: station_setup.cpp (the plan, the console, the
// plug-in, the simulator, the operator, storage and ports checked and
// opened; `check`), handset_run.cpp (one handset's run, and ending a run
// that waits for an answer nobody gives), runner.cpp (the session: its
// handsets one after another, the line database's backlog, the summary).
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
  HandsetOutcome RunHandset(int number, int total);
  std::string StoreCutShortRun(const RunReport& report, bool sessionStarted, const std::vector<std::string>& failed,
                               size_t reached, const std::string& why, double seconds);
  void SayLine(bool closing);
  std::string PortBlock(bool mobile, bool withBaud) const;
  void Gate(const char* message);
  void OnRecord(const ItemRecord& record);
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
  OutcomeLog records_;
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

  SessionSummary summary_;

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

}  // namespace zvstation
