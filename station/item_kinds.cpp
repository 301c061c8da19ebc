/*
 * Turns the constant tables of kinds/kind_table.h into vectors, each built on first use and kept
 * until the program ends. Pointers from FindKind lead into such a vector, so callers may hold
 * them; an unknown command gives null.
 */
#include "item_kinds.h"

namespace zvstation {
namespace {

template <typename List>
std::vector<ParamInfo> Copy(const List& list) {
  return std::vector<ParamInfo>(std::begin(list), std::end(list));
}

std::vector<ItemKind> Build() {
  std::vector<ItemKind> all;
  // The values go to ItemKind's members by position, so both must keep the same order.
  for (const kinds::TestKind& k : kinds::kTestKinds)
    all.push_back({k.command, k.name, Copy(k.params), k.floorMs, k.floorPlusTimeout, k.floorListings, k.floorWhy, k.built,
                   k.asksOperator});
  return all;
}

}  // namespace

const std::vector<ItemKind>& ItemKinds() {
  static const std::vector<ItemKind> all = Build();
  return all;
}

const ItemKind* FindKind(const std::string& command) {
  for (const ItemKind& k : ItemKinds())
    if (command == k.command) return &k;
  return nullptr;
}

const std::vector<ParamInfo>& CommonParams() {
  static const std::vector<ParamInfo> params = Copy(kinds::kCommonParams);
  return params;
}

const std::vector<ParamInfo>& StationParams() {
  static const std::vector<ParamInfo> params = Copy(kinds::kStationParams);
  return params;
}

// The result points into `list` and must not outlive it; null when no name matches.
const ParamInfo* FindParam(const std::vector<ParamInfo>& list, const std::string& name) {
  for (const ParamInfo& p : list)
    if (name == p.name) return &p;
  return nullptr;
}

}  // namespace zvstation
