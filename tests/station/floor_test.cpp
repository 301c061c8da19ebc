// The floor of a handset run: what passing items must spend; a failed item
// may stop at its first answer and adds nothing, so the floor never stands
// above the wall time.
#include <gtest/gtest.h>

#include "floor_accounting.h"
#include "plan.h"

namespace zvstation {
namespace {

PlanItem Item(const char* command) {
  PlanItem item;
  item.command = command;
  item.kind = FindKind(command);
  return item;
}

TEST(Floor, PassingItemsCountTheirKindsFloorFailedOnesNothing) {
  struct Case {
    const char* command;
    bool passed;
    double ms;
    int uncounted;
  } cases[] = {
      {"HW@KBD", true, 100, 0},  {"HW@KBD", false, 0, 0},  {"HW@KLT", true, 1200, 0},
      {"HW@KLT", false, 0, 0},   {"HW@BLUTOTH", true, 1700, 0}, {"HW@CMR", true, 0, 1},
      {"HW@CMR", false, 0, 0},
  };
  for (const Case& c : cases) {
    FloorCount f;
    PlanItem item = Item(c.command);
    ASSERT_NE(item.kind, nullptr);
    f.Dispatched(item, c.passed);
    EXPECT_EQ(f.ms(), c.ms) << c.command << (c.passed ? " passed" : " failed");
    EXPECT_EQ(f.uncounted(), c.uncounted) << c.command;
  }
  FloorCount f;
  f.SetupDone();
  f.Dispatched(Item("HW@INIT"), true);
  f.Dispatched(Item("HW@KBD"), false);
  f.Dispatched(Item("HW@DEINIT"), true);
  EXPECT_EQ(f.ms(), kSetupFloorMs + 200 + 100);
}

}  // namespace
}  // namespace zvstation
