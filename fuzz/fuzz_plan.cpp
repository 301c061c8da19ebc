// The station's test plan. Whatever the file holds: what the plan checker
// accepts reads back unchanged through the host library, parameter by
// parameter, as the plug-in will read it; a refusal is one line naming the
// file and the line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plan.h"
#include "plenkor.h"
#include "text_codec.h"

namespace {

const zvstation::PlanParam* Find(const std::vector<zvstation::PlanParam>& list,
                                 const std::string& name) {
  for (const zvstation::PlanParam& p : list)
    if (p.name == name) return &p;
  return nullptr;
}

void ExpectValue(const std::string& block, const std::string& name, const std::string& utf8) {
  std::string gbk;
  if (!zvstation::Utf8ToGbk(utf8, gbk)) std::abort();  // accepted, so it converts
  char value[PLENKOR_MAX_VALUE] = {0};
  CXMLClass xml;
  if (xml.GetTreeListParam(block.c_str(), name.c_str(), value, 0) != 0) std::abort();
  if (gbk != value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  zvstation::Plan plan;
  std::string error;
  if (!zvstation::ParsePlan(text, "p.xml", ".", plan, error)) {
    if (error.compare(0, 6, "p.xml:") != 0 || error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  for (const zvstation::PlanItem& item : plan.items) {
    for (const zvstation::PlanParam& p : item.own) ExpectValue(item.block, p.name, p.value);
    for (const zvstation::PlanParam& p : plan.station)
      if (!Find(item.own, p.name)) ExpectValue(item.block, p.name, p.value);
    if (!Find(item.own, "IsTest") && !Find(plan.station, "IsTest"))
      ExpectValue(item.block, "IsTest", "1");
  }
  return 0;
}
