#include "dispatch/test_catalogue.h"

#include <map>

#include "camera/camera_items.h"
#include "dispatch/device_id.h"
#include "dispatch/test_context.h"
#include "fixture/confirmed_items.h"
#include "fixture/fixture_items.h"
#include "fixture/handset_items.h"
#include "fixture/session_items.h"

namespace dispatch {
namespace {

struct CatalogueRow {
  const char* command;
  const char* name;
  TestHandler handler;  // the item family's entry, declared in its module's header
};

// Indexed by test id. A kind whose item family is not built yet keeps
// NotAvailableItem in its slot; an item family puts its entry here (and its
// header among the includes above), nothing else changes. Kinds that share a
// handler name the same entry: 5, 6 and 19 the generic fixture item, 8 and 30
// the manual camera item, 13 and 31 the automatic one.
const CatalogueRow kCatalogue[kTestCount] = {
    {"HW@LCM", "LCD", fixture::LcmItem},                 // 0  LCM test
    {"HW@BLT", "LCD背光", fixture::BacklightItem},       // 1  generic fixture item
    {"HW@KBD", "键盘", fixture::KeypadItem},             // 2  keypad matrix test
    {"HW@TCH", "触摸屏", fixture::TouchScreenItem},      // 3  touch screen item
    {"HW@SPK", "Speaker", fixture::SpeakerItem},         // 4  generic fixture item
    {"HW@MIC", "MIC\\Rcv", fixture::GenericFixtureItem}, // 5  generic fixture item
    {"HW@FM", "FM", fixture::GenericFixtureItem},        // 6  generic fixture item
    {"HW@BLUTOTH", "蓝牙", fixture::BluetoothItem},      // 7  handset self-test item
    {"HW@CMR", "摄像头", camera::CameraManualItem},              // 8  manual camera item
    {"HW@KLT", "键盘LED", fixture::ConfirmedItem},             // 9  operator-confirmed item
    {"HW@MULIT", "键盘三色灯", fixture::ConfirmedItem},        // 10 operator-confirmed item
    {"HW@EARPHONE", "耳机", fixture::EarphoneItem},      // 11 generic fixture item
    {"HW@EARMANUL", "耳机", fixture::ConfirmedItem},           // 12 operator-confirmed item
    {"HW@CMRAUTO", "摄像头", camera::CameraAutoItem},          // 13 automatic camera item
    {"HW@CMRSPECIAL", "摄像头", camera::CameraSpecialItem},       // 14 special camera item
    {"HW@MOT", "马达", fixture::MotorItem},              // 15 generic fixture item
    {"HW@SIM", "SIM卡", fixture::SimCardItem},           // 16 handset self-test item
    {"HW@TCARD", "T卡", fixture::TCardItem},             // 17 handset self-test item
    {"HW@INIT", "开机初始化", fixture::SessionStartItem}, // 18 session start item
    {"HW@DEINIT", "关机", fixture::GenericFixtureItem},  // 19 never called: run end procedure
    {"HW@RLT", "跑马灯", fixture::ConfirmedItem},              // 20 operator-confirmed item
    {"HW@EHLED", "手电筒", fixture::ConfirmedItem},            // 21 operator-confirmed item
    {"HW@CHG", "充电", fixture::ChargeItem},             // 22 handset self-test item
    {"HW@MUSIC", "MP3", fixture::MusicItem},             // 23 music item
    {"HW@GETID", "Get ID", DeviceIdItem},                // 24 device ID item
    {"HW@MAKEIMG", "生成参考照片", camera::MakeRefImageItem},    // 25 reference photo item
    {"HW@JOG", "飞梭键盘", fixture::JogItem},            // 26 generic fixture item
    {"HW@BLTEX", "LCD背光", fixture::ExtendedBacklightItem}, // 27 generic fixture item
    {"HW@HALL", "霍尔器件", fixture::ConfirmedItem},           // 28 operator-confirmed item
    {"HW@MOTMANUL", "马达", fixture::ConfirmedItem},           // 29 operator-confirmed item
    {"HW@SCMR", "从摄像头", camera::CameraManualItem},           // 30 manual camera item
    {"HW@SCMRAUTO", "从摄像头", camera::CameraAutoItem},       // 31 automatic camera item
    {"HW@SKEY", "侧键", fixture::SideKeyItem},           // 32 generic fixture item
};

const char* const kResultMessages[kResultCount] = {
    "成功",           "失败",           "超时",           "AT命令失败",   "AT失败",
    "非法ARM命令",    "参数错误",       "LCM数据PIN错误", "LCM功能PIN错误", "拍照失败",
    "读照片失败",     "SIM1错误",       "SIM2错误",       "SIM1&2错误",   "串口切换失败",
    "分配空间失败",   "照片无效",       "打开文件失败",   "T卡错误",      "配置文件参数错误",
    "打开文件夹失败", "无MP3文件",      "包含无效文件",   "磁盘空间不正确", "未知错误",
};

TestHandler handlerOverride[kTestCount] = {};

std::map<std::string, int> commandMap;
std::map<int, const char*> resultMessageMap;

bool ValidId(int id) { return id >= 0 && id < kTestCount; }

}  // namespace

const char kNotAvailableText[] = "Item not available in this build";

const char* CommandText(int id) { return ValidId(id) ? kCatalogue[id].command : nullptr; }
const char* DisplayName(int id) { return ValidId(id) ? kCatalogue[id].name : nullptr; }

TestHandler Handler(int id) {
  if (!ValidId(id)) return nullptr;
  return handlerOverride[id] ? handlerOverride[id] : kCatalogue[id].handler;
}

const char* ResultMessageText(int code) {
  return code >= 0 && code < kResultCount ? kResultMessages[code] : nullptr;
}

TestResult NotAvailableItem(CTestArgs&, std::string& resultText) {
  resultText = kNotAvailableText;
  return TR_UNKNOWN;
}

void BuildLookupMaps() {
  resultMessageMap.clear();
  for (int code = 0; code < kResultCount; ++code) resultMessageMap[code] = kResultMessages[code];
  commandMap.clear();
  for (int id = 0; id < kTestCount; ++id) commandMap[kCatalogue[id].command] = id;
}

void ClearLookupMaps() {
  commandMap.clear();
  resultMessageMap.clear();
}

bool FindCommand(const std::string& command, int* id) {
  auto it = commandMap.find(command);
  if (it == commandMap.end()) return false;
  if (id) *id = it->second;
  return true;
}

const char* FindResultMessage(int code) {
  auto it = resultMessageMap.find(code);
  return it == resultMessageMap.end() ? nullptr : it->second;
}

void OverrideHandler(int id, TestHandler handler) {
  if (ValidId(id)) handlerOverride[id] = handler;
}

void RestoreHandlers() {
  for (TestHandler& h : handlerOverride) h = nullptr;
}

}  // namespace dispatch
