// The station's side of a simulator test: the simulated fixture on COM5,
// opened through the plug-in's port table, commands sent with the plug-in's
// own command transaction on the virtual clock.
#pragma once

#include <memory>
#include <string>

#include "mem_fixture.h"
#include "platform/platform.h"
#include "support/plugin_state.h"
#include "transport/command_transaction.h"
#include "transport/port_table.h"

namespace zvtest {

constexpr int kSimPort = 5;

struct Sent {
  int outcome;
  std::string reply;  // "untouched" when the transaction left the area alone
  DWORD elapsed;
};

class SimStationTest : public PluginTest {
 protected:
  void Start(zvsim::Profile profile = zvsim::Profile()) {
    fixture = std::make_unique<zvsim::MemFixture>(std::move(profile));
    fixture->Attach(kSimPort);
    ASSERT_EQ(transport::ComPortOpen(kSimPort, 115200), 0);
    transport::SetControllerPort(kSimPort);
    ASSERT_EQ(transport::ComPortSelectController(kSimPort), 1);
  }
  void TearDown() override {
    PluginTest::TearDown();
    fixture.reset();
  }
  Sent Send(const std::string& command, unsigned int timeoutMs = 1000) {
    char reply[4096] = "untouched";
    DWORD start = plat::GetTickCount();
    int outcome = transport::AtCommandAnyText(kSimPort, command.c_str(), reply, sizeof reply, timeoutMs);
    return {outcome, reply, plat::GetTickCount() - start};
  }
  void ToHandset() { ASSERT_EQ(transport::ComPortSelectHandset(kSimPort), 1); }
  void ToController() { ASSERT_EQ(transport::ComPortSelectController(kSimPort), 1); }

  std::unique_ptr<zvsim::MemFixture> fixture;
};

}  // namespace zvtest
