// The station's test plan. Whatever the file holds: what the plan checker
// accepts reads back unchanged through the host library, parameter by
// parameter, as the plug-in will read it; a refusal (and a warning) is one
// printable line naming the file and the line, whatever bytes the plan holds.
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

// One printable line: UTF-8 without a control character (C0, DEL, C1).
bool OnePrintableLine(const std::string& text) {
  std::u32string decoded;
  if (!zvstation::DecodeUtf8(text, decoded)) return false;
  for (char32_t c : decoded)
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  zvstation::Plan plan;
  std::string error;
  if (!zvstation::ParsePlan(text, "p.xml", ".", plan, error)) {
    if (error.compare(0, 6, "p.xml:") != 0 || !OnePrintableLine(error)) std::abort();
    return 0;
  }
  for (const std::string& warning : plan.warnings)
    if (!OnePrintableLine(warning)) std::abort();
  for (const zvstation::PlanItem& item : plan.items) {
    for (const zvstation::PlanParam& p : item.own) ExpectValue(item.block, p.name, p.value);
    for (const zvstation::PlanParam& p : plan.station)
      if (!Find(item.own, p.name)) ExpectValue(item.block, p.name, p.value);
    if (!Find(item.own, "IsTest") && !Find(plan.station, "IsTest"))
      ExpectValue(item.block, "IsTest", "1");
  }
  return 0;
}
