// The handset items through the real export AT_MMI_TEST: item parameter
// blocks through the host library, the simulated fixture and handset on an
// in-memory COM5, the virtual clock, a temporary station folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dispatch/dispatcher.h"
#include "dispatch/item_catalogue.h"
#include "exports/zentravolis.h"
#include "mem_fixture.h"
#include "platform/platform.h"
#include "support/item_block.h"
#include "support/plugin_state.h"
#include "support/temp_dir.h"
#include "transport/port_table.h"

namespace hstest {

using Texts = std::vector<std::string>;
using zvtest::ParamList;

constexpr int kPort = 5;

class HandsetItemTest : public zvtest::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    dir = std::make_unique<zvtest::TempDir>();
  }
  void TearDown() override {
    PluginTest::TearDown();
    fixture.reset();
    dir.reset();
  }

  // A fresh plug-in, through its set-up, in front of a handset that behaves
  // as `profile` says.
  void Start(zvsim::Profile profile) {
    zvtest::ResetPlugin();
    fixture = std::make_unique<zvsim::MemFixture>(std::move(profile));
    fixture->Attach(kPort);
    ASSERT_EQ(ComPortOpen(kPort, 115200), 0);
    transport::SetControllerPort(kPort);
    ASSERT_EQ(Call(zvtest::ItemBlock(
                  {{"TarVer", "V1.02.0"}, {"Window", "2"}, {"Timeout", "0"}, {"IsTest", "0"}})),
              0);
    ASSERT_TRUE(dispatch::SetupDone());
    Fresh();
  }
  // The next item as the first of a run, on a clean log; ticks count from here.
  void Fresh() {
    fixture->sim().ClearLog();
    messages.texts.clear();
    dispatch::CurrentRun() = dispatch::TestRun();
    start = plat::GetTickCount();
  }

  int Call(const std::string& block) {
    return AT_MMI_TEST(block.c_str(), &zvtest::Messages::Collect, &messages);
  }
  int Run(const std::string& command, const ParamList& own, const std::string& timeout = "3000") {
    ParamList params = own;
    params.insert(params.end(), {{"Timeout", timeout}, {"IsTest", "1"}, {"TestCMD", command}});
    return Call(zvtest::ItemBlock(params));
  }

  // What the handset received, in order, and at which tick since the start.
  Texts HandsetLines() const { return fixture->Lines(zvsim::Path::Handset); }
  std::vector<DWORD> HandsetTicks(const std::string& line) const {
    std::vector<DWORD> ticks;
    for (const zvsim::Exchange& e : fixture->sim().Log())
      if (e.path == zvsim::Path::Handset && e.line == line) ticks.push_back(e.tick - start);
    return ticks;
  }
  DWORD Elapsed() const { return plat::GetTickCount() - start; }
  // The time column of the item's result line.
  std::string ShownTime() const {
    for (const std::string& t : messages.texts)
      if (t.size() > 35 && t.back() == '\n') return t.substr(35, t.find(' ', 35) - 35);
    return "";
  }

  std::unique_ptr<zvtest::TempDir> dir;
  std::unique_ptr<zvsim::MemFixture> fixture;
  zvtest::Messages messages;
  DWORD start = 0;
};

}  // namespace hstest
