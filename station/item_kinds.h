// What the station knows about the plug-in's test kinds: each command, its
// display name, the item parameters it reads (with their value types), and
// the least time a passing item must spend in the plug-in's polls and pauses
// (its floor). All of it is the plug-in's own table of kinds
// (kinds/kind_table.h); the plan reader checks items against it and the
// runner adds up the floors.
#pragma once

#include <string>
#include <vector>

#include "kinds/kind_table.h"

namespace zvstation {

using ParamInfo = kinds::ParamSpec;

struct ItemKind {
  const char* command;   // "HW@KBD"
  const char* display;   // the plug-in's display name, UTF-8
  std::vector<ParamInfo> params;  // the kind's own, beyond the common ones
  int floorMs;           // polls and pauses of a passing item
  bool floorPlusTimeout; // ... plus the item's own "Timeout" (the camera items' photo)
  int floorListings;     // the photo walk's folder listings floorMs counts (0: no walk)
  const char* floorWhy;  // what the floor is made of
  bool built = true;     // false: the plug-in fails every such item ("not available in this build")
  bool asksOperator = false;  // the item waits for the operator's answer
};

// Every kind of the plug-in's catalogue, in catalogue order.
const std::vector<ItemKind>& ItemKinds();
const ItemKind* FindKind(const std::string& command);

// Read by every item: "TestCMD", "IsTest", "Timeout".
const std::vector<ParamInfo>& CommonParams();
// Station settings the plug-in reads from items (ports, "TarVer", "Window",
// "pUI", "BkRgbColor"): set once on <Station>, inherited by every item.
const std::vector<ParamInfo>& StationParams();

const ParamInfo* FindParam(const std::vector<ParamInfo>& list, const std::string& name);

// The dispatcher's first call asks "INVALID_CMD" and "HW@GETVER": one poll each.
constexpr int kSetupFloorMs = kinds::kSetupFloorMs;
// A command transaction reads its first reply one poll after the write.
constexpr int kPollMs = kinds::kPollMs;

}  // namespace zvstation
