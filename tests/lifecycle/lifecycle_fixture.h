// The station's side of the run's lifecycle items: the plug-in as loaded in a
// station folder, and the simulated fixture on its in-memory port, whose
// replies a test scripts and whose received lines (path, virtual tick) it
// reads back.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/dispatcher.h"
#include "dispatch/run_end.h"
#include "dispatch/item_catalogue.h"
#include "dispatch/item_run.h"
#include "exports/zentravolis.h"
#include "fixture/session_auth.h"
#include "mem_fixture.h"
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
using zvsim::Exchange;
using zvsim::Path;
using zvsim::Verdict;
using zvsim::Verdicts;

// A reply of exactly these bytes; the devices' own answer delay applies.
inline Verdict Said(std::string bytes) { return Verdict::Raw(std::move(bytes)); }
inline Verdicts Repeated(size_t n, const Verdict& v) { return Verdicts(n, v); }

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

// The same with the simulated fixture on its port: a controller that checks
// the session start's authentication field, a handset holding kRecord, both
// taking 20 ms over each answer.
class LifecycleTest : public StationTest {
 protected:
  static constexpr const char* kRecord = "SN0001 20240501 PASS";
  static zvsim::Profile LifecycleProfile() {
    zvsim::Profile p;
    p.serialRecord = kRecord;
    p.answerDelayMs = 20;
    return p;
  }
  void SetUp() override {
    StationTest::SetUp();
    line = fixture.Attach(kPort);
    OpenFixturePort();
  }

  // The next requests of `word` at the controller, or of the handset's line
  // `key`, get these replies in turn; then the device answers as its own.
  void ControllerReplies(const std::string& word, const Verdicts& replies) {
    fixture.sim().Script(Path::Controller, word, replies);
  }
  void HandsetReplies(const std::string& key, const Verdicts& replies) {
    fixture.sim().Script(Path::Handset, key, replies);
  }
  // Every line either device received that starts with `head`, in order.
  std::vector<Exchange> Sent(const std::string& head) const {
    std::vector<Exchange> out;
    for (const Exchange& e : fixture.sim().Log())
      if (e.line.compare(0, head.size(), head) == 0) out.push_back(e);
    return out;
  }
  Texts HandsetLines() const { return fixture.Lines(Path::Handset); }
  void ForgetLines() { fixture.sim().ClearLog(); }

  zvsim::MemFixture fixture{LifecycleProfile()};
  std::shared_ptr<plat::MemLine> line;
};

}  // namespace lctest
