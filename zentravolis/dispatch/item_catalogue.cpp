/*
 * Answers lookups by test id or result code from constant tables, and lookups by command text from
 * a map kept in the plug-in state beside a second map of result messages. BuildLookupMaps fills
 * both maps from those tables, so FindCommand and FindResultMessage find nothing before it runs or
 * after ClearLookupMaps. Handler also reads that state: a slot set through OverrideHandler wins
 * over the table.
 */
#include "dispatch/item_catalogue.h"

#include "camera/camera_items.h"
#include "dispatch/plugin_state.h"
#include "fixture/fixture.h"

namespace dispatch {

using namespace kinds;

namespace {

// Indexed by test id, from the table of kinds. Kinds that share a handler
// name the same entry: 5, 6 and 19 the generic fixture item, 8 and 30 the
// manual camera item, 13 and 31 the automatic one.
const TestHandler kHandlers[] = {
#define ZV_KIND(id, command, name, handler, params, requests, floorMs, floorWhy) handler,
#include "kinds/kind_table.inc"
#undef ZV_KIND
};
// ValidId checks an id against kTestCount alone, so a shorter table would let an accepted id read
// past its end.
static_assert(sizeof kHandlers / sizeof kHandlers[0] == kTestCount, "a handler for every test id");

// The position is the result code: a text inserted midway would shift every later message, and the
// count check below cannot notice a swap.
const char* const kResultMessages[] = {
    "成功",           "失败",           "超时",           "AT命令失败",   "AT失败",
    "非法ARM命令",    "参数错误",       "LCM数据PIN错误", "LCM功能PIN错误", "拍照失败",
    "读照片失败",     "SIM1错误",       "SIM2错误",       "SIM1&2错误",   "串口切换失败",
    "分配空间失败",   "照片无效",       "打开文件失败",   "T卡错误",      "配置文件参数错误",
    "打开文件夹失败", "无MP3文件",      "包含无效文件",   "磁盘空间不正确", "未知错误",
};
static_assert(sizeof kResultMessages / sizeof kResultMessages[0] == kResultCount,
              "a message for every result code");

bool ValidId(int id) { return id >= 0 && id < kTestCount; }

}  // namespace

const char kNotAvailableText[] = "Item not available in this build";

const char* CommandText(int id) { return ValidId(id) ? kTestKinds[id].command : nullptr; }
const char* DisplayName(int id) { return ValidId(id) ? kTestKinds[id].name : nullptr; }

TestHandler Handler(int id) {
  if (!ValidId(id)) return nullptr;
  const TestHandler override = State().handlerOverride[id];
  return override ? override : kHandlers[id];
}

const char* ResultMessageText(int code) {
  return code >= 0 && code < kResultCount ? kResultMessages[code] : nullptr;
}

TestResult NotAvailableItem(ItemContext&, CTestArgs&, std::string& resultText) {
  resultText = kNotAvailableText;
  return TR_UNKNOWN;
}

// Clearing first lets a repeated call start afresh. The map stores kind.id while CommandText
// indexes by position, so a row's id must equal its place in the table.
void BuildLookupMaps() {
  PluginState& state = State();
  state.resultMessageMap.clear();
  for (int code = 0; code < kResultCount; ++code) state.resultMessageMap[code] = kResultMessages[code];
  state.commandMap.clear();
  for (const TestKind& kind : kTestKinds) state.commandMap[kind.command] = kind.id;
}

void ClearLookupMaps() {
  State().commandMap.clear();
  State().resultMessageMap.clear();
}

// On a miss `*id` keeps its old value; a null `id` just tests whether the command exists.
bool FindCommand(const std::string& command, int* id) {
  const auto& map = State().commandMap;
  auto it = map.find(command);
  if (it == map.end()) return false;
  if (id) *id = it->second;
  return true;
}

const char* FindResultMessage(int code) {
  const auto& map = State().resultMessageMap;
  auto it = map.find(code);
  return it == map.end() ? nullptr : it->second;
}

void OverrideHandler(int id, TestHandler handler) {
  if (ValidId(id)) State().handlerOverride[id] = handler;
}

}  // namespace dispatch
