// A fixture for the run's lifecycle items on an in-memory port: a fixture
// controller while RTS is held on, the handset behind it while RTS is held
// off, each answering from a queue of scripted answers and otherwise in its
// own way. Every line is kept with its path and the virtual tick it came at.
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/dispatcher.h"
#include "dispatch/run_end.h"
#include "dispatch/item_catalogue.h"
#include "dispatch/item_run.h"
#include "exports/zentravolis.h"
#include "fixture/session_auth.h"
#include "platform/platform.h"
#include "platform/virtual_io.h"
#include "plenkor.h"
#include "support/item_block.h"
#include "support/plugin_state.h"
#include "support/results_db.h"
#include "support/temp_dir.h"
#include "transport/command_transaction.h"
#include "transport/port_table.h"

namespace lctest {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// One answer: the bytes, this long after the line; silent sends nothing.
struct Answer {
  std::string bytes;
  uint32_t delayMs = 20;
  bool silent = false;
  static Answer Silent() { return {"", 0, true}; }
};

struct SeenLine {
  DWORD tick;
  bool toController;  // RTS held on
  std::string text;
};

class Bench : public plat::MemDevice {
 public:
  std::string version = "V1.02.3";
  std::string serialRecord = "SN0001 20240501 PASS";  // what the handset holds
  std::deque<Answer> announceAnswers;                 // to "HW@INIT ...", then OK
  std::deque<Answer> queryAnswers;                    // to the serial query, then the record
  std::deque<Answer> writeAnswers;                    // to the record write, then OK (stored)
  std::deque<Answer> deviceIdAnswers;                 // to "HW@GETID", then FX0001
  std::vector<SeenLine> seen;

  void OnWrite(plat::MemLine& line, const std::string& bytes) override {
    pending_ += bytes;
    size_t end;
    while ((end = pending_.find("\r\n")) != std::string::npos) {
      std::string text = pending_.substr(0, end);
      pending_.erase(0, end + 2);
      bool controller = line.RtsOn();
      seen.push_back({plat::GetTickCount(), controller, text});
      Answer a = controller ? ControllerAnswer(text) : HandsetAnswer(text);
      if (!a.silent) line.Send(a.bytes, a.delayMs);
    }
  }

  Texts Lines(bool toController) const {
    Texts out;
    for (const SeenLine& s : seen)
      if (s.toController == toController) out.push_back(s.text);
    return out;
  }
  std::vector<SeenLine> Starting(const std::string& head) const {
    std::vector<SeenLine> out;
    for (const SeenLine& s : seen)
      if (s.text.compare(0, head.size(), head) == 0) out.push_back(s);
    return out;
  }

 private:
  static Answer Take(std::deque<Answer>& queue, Answer fallback) {
    if (queue.empty()) return fallback;
    Answer a = queue.front();
    queue.pop_front();
    return a;
  }
  Answer ControllerAnswer(const std::string& text) {
    if (text == "HW@GETVER") return {version + "\r\nOK\r\n"};
    if (text == "HW@GETID") return Take(deviceIdAnswers, {"OK \"FX0001\"\r\n"});
    if (text.compare(0, 7, "HW@INIT") == 0) {
      // The field the controller knows the test software by.
      size_t field = text.find(' ');
      if (field == std::string::npos || !fixture::IsValidAuthField(text.substr(field + 1, 32)))
        return {"ERROR NO.0400 \"AUTH FAIL\"\r\n"};
      return Take(announceAnswers, {"OK\r\n"});
    }
    return {"ERROR NO.0400 \"INVALID_CMD\"\r\n"};
  }
  Answer HandsetAnswer(const std::string& text) {
    if (text == "AT+EGMR=0, 5")
      return Take(queryAnswers, {"\r\n+EGMR: \"" + serialRecord + "\"\r\n\r\nOK\r\n"});
    const std::string write = "AT+EGMR=1,5,\"";
    if (text.compare(0, write.size(), write) == 0 && text.back() == '"') {
      Answer a = Take(writeAnswers, {"\r\nOK\r\n"});
      if (a.bytes.find("OK") != std::string::npos)
        serialRecord = text.substr(write.size(), text.size() - write.size() - 1);
      return a;
    }
    return {"\r\nERROR\r\n"};
  }
  std::string pending_;
};

// The plug-in as loaded, a temporary station folder as current directory
// (results database, run log, error records), the station's program in its
// "station" subfolder; the fixture is on COM5 once a test opens it.
class StationTest : public zvtest::PluginTest {
 protected:
  static constexpr int kPort = 5;
  void SetUp() override {
    PluginTest::SetUp();
    dir = std::make_unique<zvtest::TempDir>();
    db = (dir->path() / "results.db").string();
    ASSERT_EQ(PlenkorSetResultsPath(db.c_str()), 0);
    stationDir = dir->path() / "station";
    fs::create_directory(stationDir);
    plat::SetHostExecutablePath((stationDir / "zv-station.exe").string().c_str());
  }
  void OpenFixturePort() {
    ASSERT_EQ(ComPortOpen(kPort, 115200), 0);
    transport::SetControllerPort(kPort);
  }
  void TearDown() override {
    PluginTest::TearDown();
    plat::SetHostExecutablePath(nullptr);
    dir.reset();
  }

  int Call(const std::string& block) { return AT_MMI_TEST(block.c_str(), &zvtest::Messages::Collect, &messages); }

  static zvtest::ParamList Item(const std::string& command, const std::string& timeout = "3000") {
    return {{"TarVer", "V1.02.0"}, {"Window", "1"},      {"Timeout", timeout},
            {"IsTest", "1"},       {"TestCMD", command}};
  }
  // The session start item as a test plan names it, with its options.
  static zvtest::ParamList Init(const std::string& timeout = "3000") {
    zvtest::ParamList p = Item("HW@INIT", timeout);
    p.insert(p.end(), {{"KeyPressTime", "800"}, {"IsTestTorch", "0"}, {"IsTestMultiLed", "0"}});
    return p;
  }
  int Dispatch(const zvtest::ParamList& params) { return Call(zvtest::ItemBlock(params)); }
  int Dispatch(const std::string& command) { return Dispatch(Item(command)); }

  std::vector<zvtest::DbRow> RunRows() const {
    if (!fs::exists(db)) return {};
    return zvtest::QueryResults(
        db, "SELECT station_tag, serial, failed, duration_sec, summary, flag, window_no "
            "FROM run_results ORDER BY id");
  }
  static fs::path RecordFile(const std::string& serial) { return fs::path("MmiErrDir") / serial; }

  std::unique_ptr<zvtest::TempDir> dir;
  std::string db;
  fs::path stationDir;
  zvtest::Messages messages;
};

// The same with the bench on the fixture's port.
class LifecycleTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    line = plat::RegisterMemPort(kPort);
    line->SetDevice(&bench);
    OpenFixturePort();
  }

  std::shared_ptr<plat::MemLine> line;
  Bench bench;
};

}  // namespace lctest
