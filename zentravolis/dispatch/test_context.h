// What a handler receives and how a dispatched item runs it.
#pragma once

#include <string>

#include "dispatch/test_catalogue.h"

namespace dispatch {

// The handler's own copy of the item: it may change it (fixture handlers
// append their parameter tags to `command`), and the change goes nowhere.
struct CTestArgs {
  std::string name;     // display name of the test id
  std::string command;  // command text of the test id
  std::string params;   // the host's item parameter block, unchanged
  int timeoutMs = 0;    // the item's "Timeout"; never negative (the dispatcher refuses it)
  int window = 0;       // the test station window
  bool subCamera = false;  // the secondary camera's items
};

// One dispatched item, built after the retest and link-failure rules let it run.
class CTestItem {
 public:
  CTestItem(int testId, int timeoutMs, const char* params, int window);
  // Hands a fresh CTestArgs and `resultText` to the handler; returns its code.
  TestResult Run(std::string& resultText) const;

  const std::string& name() const { return name_; }
  const std::string& command() const { return command_; }
  int timeoutMs() const { return timeoutMs_; }
  const std::string& params() const { return params_; }
  int window() const { return window_; }
  bool subCamera() const { return subCamera_; }
  TestHandler handler() const { return handler_; }

 private:
  std::string name_;
  std::string command_;
  int timeoutMs_;
  std::string params_;
  int window_;
  bool subCamera_;
  TestHandler handler_;
};

}  // namespace dispatch
