// Every process-wide value of the dispatcher, in one place with one reset:
// what the first call's set-up took, the handset's test run, the texts the
// items share, the lookup maps, and the stand-ins tests put in. The port
// table is transport's own and the host's answerer and the current picture
// the operator windows' (both sit below the dispatcher); the reset covers
// them too.
#pragma once

#include <map>
#include <string>

#include "dispatch/record_file.h"
#include "host/host.h"
#include "kinds/item_contract.h"
#include "kinds/kind_table.h"
#include "platform/win32_types.h"
#include "platform/zv_api.h"

namespace dispatch {

// What the set-up took from its call, for every later message of the plug-in.
struct SetupState {
  bool done = false;
  MsgCallback callback = nullptr;
  void* context = nullptr;
  int window = 0;
  std::string runLogName;
};

// The state of the handset's test run, kept between calls.
struct TestRun {
  TextList failed;         // commands dispatched in this run that have not passed
  TextList retest;         // commands still to retest, from the error record
  bool retestMode = false;
  int linkFailures = 0;    // items of this run that ended with 3, 4 or 5
  DWORD runStart = 0;      // tick of the last session start item
  std::string runErrorText;
  std::string recordPath;  // the handset's error record; empty when it has none usable
};

// For tests only: what runs for "HW@DEINIT" instead of the run end procedure.
using RunEndEntry = int (*)();

struct PluginState {
  SetupState setup;
  TestRun run;
  kinds::HandsetTexts handset;
  kinds::DialogRequest dialog{};
  kinds::ItemEvidence evidence;  // the running item's
  // Built by the set-up from the catalogue; empty before.
  std::map<std::string, int> commandMap;
  std::map<int, const char*> resultMessageMap;
  // For tests only: handlers in place of the catalogue's, and the run end.
  kinds::TestHandler handlerOverride[kinds::kTestCount] = {};
  RunEndEntry runEndOverride = nullptr;
};

PluginState& State();

// The plug-in as loaded: every value above, the port table, the operator
// windows' answerer and picture, and the COM device map back to their
// load-time values (open ports are closed).
void ResetPluginState();

// The context every dispatched item gets: messages through the saved
// callback, the run log of the station window, the state's texts.
kinds::ItemContext& ItemServices();

}  // namespace dispatch
