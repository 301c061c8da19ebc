// What one handset's run through the plan gives back (Station::RunHandset,
// handset_run.cpp: every item through AT_MMI_TEST, judged by its outcome
// record; a run cut short, such as a question nobody answers, is stored as
// cut short too).
#pragma once

#include <string>

#include "floor_accounting.h"

namespace zvstation {

struct HandsetOutcome {
  bool tested = false;   // false: the plug-in's set-up failed, no handset was run
  std::string key;       // serial number (GBK), or "#n" when none was read
  bool passed = false;
  bool retest = false;
  bool stopped = false;  // cut short: not a verdict, left out of the means
  RunFigures figures;
};

}  // namespace zvstation
