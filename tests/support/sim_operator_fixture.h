// The simulated operator at the plug-in's operator hook, for scenario tests
// on the virtual clock: it answers as the profile and the test's script say
// and waits its delays on the virtual clock; it notes the tick of each
// question.
#pragma once

#include <memory>
#include <vector>

#include "exports/zv_exports.h"
#include "platform/platform.h"
#include "sim_core.h"
#include "sim_operator.h"

namespace zvtest {

class OperatorAtHook {
 public:
  explicit OperatorAtHook(const zvsim::Simulator& sim)
      : operator_(
            [this, &sim](zvsim::SimOperator::Sight& s) {
              askedAt.push_back(plat::GetTickCount());
              s.switchedOn = sim.SwitchedOn();
              s.script = sim.profile().operatorAnswers;
            },
            [](uint32_t ms) { plat::Sleep(ms); }) {
    OperatorSetHandler(&zvsim::SimOperator::Handler, &operator_);
  }
  ~OperatorAtHook() { OperatorSetHandler(nullptr, nullptr); }
  OperatorAtHook(const OperatorAtHook&) = delete;
  OperatorAtHook& operator=(const OperatorAtHook&) = delete;

  zvsim::SimOperator& op() { return operator_; }
  std::vector<zvsim::SimOperator::Asked> Questions() const { return operator_.Questions(); }

  std::vector<DWORD> askedAt;  // tick of each look (before its delay; twice when observing late)

 private:
  zvsim::SimOperator operator_;
};

}  // namespace zvtest
