// Every test starts from the plug-in's load-time state, on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include "dispatch/plugin_state.h"
#include "platform/virtual_io.h"

namespace zvtest {

// The plug-in's own state, then the devices the test put under it.
inline void ResetPlugin() {
  dispatch::ResetPluginState();
  plat::ClearMemPorts();
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlugin();
    plat::UseVirtualClock(1000);
  }
  void TearDown() override {
    ResetPlugin();
    plat::UseRealClock();
  }
};

// Collects what the plug-in shows the operator.
struct Messages {
  std::vector<std::string> texts;
  static void Collect(void* context, const char* text) {
    static_cast<Messages*>(context)->texts.push_back(text);
  }
};

}  // namespace zvtest
