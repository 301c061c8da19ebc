// How a dispatched item runs its handler.
#pragma once

#include <string>

#include "dispatch/item_catalogue.h"

namespace dispatch {

// One dispatched item, built after the retest and link-failure rules let it run.
class CTestItem {
 public:
  CTestItem(int testId, int timeoutMs, const char* params, int window);
  // Hands `context`, a fresh CTestArgs and `resultText` to the handler;
  // returns its code.
  kinds::TestResult Run(kinds::ItemContext& context, std::string& resultText) const;

  const std::string& name() const { return name_; }
  const std::string& command() const { return command_; }
  int timeoutMs() const { return timeoutMs_; }
  const std::string& params() const { return params_; }
  int window() const { return window_; }
  bool subCamera() const { return subCamera_; }
  kinds::TestHandler handler() const { return handler_; }

 private:
  std::string name_;
  std::string command_;
  int timeoutMs_;
  std::string params_;
  int window_;
  bool subCamera_;
  kinds::TestHandler handler_;
};

}  // namespace dispatch
