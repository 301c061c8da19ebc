#include "item_kinds.h"

namespace zvstation {
namespace {

// Floors count the plug-in's own waits on a passing item whose devices
// answer at once: every command transaction at least one 100 ms poll, plus
// the pauses its item must keep (the Bluetooth item's 1500 ms, the 5000 ms
// after an operator's answer, the 1000 ms before the first look at a dialog).
// Camera items wait on the item's own time limit and on picture sizes, so
// their floor is not counted.
const std::vector<ItemKind> kKinds = {
    {"HW@LCM", "LCD",
     {{"LcmType", true, "display module type, sent as a bare tag (e.g. MONO)"},
      {"LcmFunPin", true, "function pin selection, sent with /FUN"}},
     100, "one fixture request"},
    {"HW@BLT", "LCD背光", {{"BltMaskVal", true, "backlight mask, sent with /MSK"}}, 100,
     "one fixture request"},
    {"HW@KBD", "键盘",
     {{"ROW", true, "rows of the key matrix, sent with /ROW"},
      {"COL", true, "columns of the key matrix, sent with /COL"},
      {"RowMaskVal", false, "row mask, sent with /RMK"},
      {"ColMaskVal", false, "column mask, sent with /CMK"}},
     100, "one fixture request"},
    {"HW@TCH", "触摸屏", {}, 100, "one fixture request"},
    {"HW@SPK", "Speaker",
     {{"IsTestSpk1", true, "1: test speaker 1 (/SP1)"},
      {"IsTestSpk2", true, "1: test speaker 2 (/SP2)"},
      {"IsTestSpk3", true, "1: test speaker 3 (/SP3)"}},
     100, "one fixture request"},
    {"HW@MIC", "MIC\\Rcv", {}, 100, "one fixture request"},
    {"HW@FM", "FM", {}, 100, "one fixture request"},
    {"HW@BLUTOTH", "蓝牙", {}, 1700, "start and stop commands, then a 1500 ms pause"},
    {"HW@CMR", "摄像头", {}, -1, "waits on the time limit and the picture"},
    {"HW@KLT", "键盘LED", {}, 1200, "switch on and off, 1000 ms before the answer is read"},
    {"HW@MULIT", "键盘三色灯", {}, 1200, "switch on and off, 1000 ms before the answer is read"},
    {"HW@EARPHONE", "耳机", {{"ConnectType", false, "earphone connection type, sent as a bare tag"}},
     100, "one fixture request"},
    {"HW@EARMANUL", "耳机", {}, 6200,
     "switch on and off, 1000 ms before the answer is read, 5000 ms after it"},
    {"HW@CMRAUTO", "摄像头",
     {{"LimitFileName", true, "folder and name prefix of the reference picture (+ RefImg.jpg)"}}, -1,
     "waits on the time limit and the picture"},
    {"HW@CMRSPECIAL", "摄像头", {}, -1, "waits on the time limit and the picture"},
    {"HW@MOT", "马达", {{"MotCtrlType", true, "motor control type, sent as a bare tag"}}, 100,
     "one fixture request"},
    {"HW@SIM", "SIM卡", {{"IsSingleCard", false, "1: the product has one SIM slot"}}, 200,
     "start and stop commands"},
    {"HW@TCARD", "T卡", {}, 200, "start and stop commands"},
    {"HW@INIT", "开机初始化",
     {{"KeyPressTime", true, "power key press time, sent with /PWT"},
      {"IsTestTorch", true, "1: the fixture checks the torch (/HLD)"},
      {"IsTestMultiLed", true, "1: the fixture checks the three-colour LED (/MCL)"},
      {"IsTestRunLed", false, "1: the fixture checks the running lights (/RUN)"},
      {"IsHaveCharge", false, "1: the fixture checks charging (/CHG)"}},
     200, "the session start request and the serial query"},
    {"HW@DEINIT", "关机", {}, 100, "the serial record write-back"},
    {"HW@RLT", "跑马灯", {}, 1200, "switch on and off, 1000 ms before the answer is read"},
    {"HW@EHLED", "手电筒", {}, 1200, "switch on and off, 1000 ms before the answer is read"},
    {"HW@CHG", "充电", {}, 200, "start and stop commands"},
    {"HW@MUSIC", "MP3",
     {{"MusicPath", true, "music folder on the handset, e.g. D:\\Audio"},
      {"RefSize", false, "expected drive space; without it the space is not checked"},
      {"Driver", false, "drive of the space query (C to G); needed with RefSize"},
      {"DiffVal", false, "allowed deviation from RefSize (default 5120)"}},
     200, "character set and folder listing (a space query adds one more)"},
    {"HW@GETID", "Get ID", {}, 100, "one fixture request"},
    {"HW@MAKEIMG", "生成参考照片",
     {{"LimitFileName", true, "folder and name prefix of the reference picture (+ RefImg.jpg)"}}, -1,
     "waits on the time limit and the picture"},
    {"HW@JOG", "飞梭键盘", {}, 100, "one fixture request"},
    {"HW@BLTEX", "LCD背光",
     {{"BackGroundPin", true, "backlight pins, sent with /PIN"},
      {"RefVoltage", true, "reference voltage, sent with /ERF"}},
     100, "one fixture request"},
    {"HW@HALL", "霍尔器件", {}, 1000, "1000 ms before the answer is read"},
    {"HW@MOTMANUL", "马达", {}, 6200,
     "switch on and off, 1000 ms before the answer is read, 5000 ms after it"},
    {"HW@SCMR", "从摄像头", {}, -1, "waits on the time limit and the picture"},
    {"HW@SCMRAUTO", "从摄像头",
     {{"LimitFileName", true, "folder and name prefix of the reference picture (+ RefImg.jpg)"}}, -1,
     "waits on the time limit and the picture"},
    {"HW@SKEY", "侧键", {{"NumOfSideKey", true, "number of side keys, sent with /NUM"}}, 100,
     "one fixture request (Timeout is also sent, with /TIM)"},
};

const std::vector<ParamInfo> kCommon = {
    {"TestCMD", true, "the item's kind, one of the commands listed here"},
    {"IsTest", true, "0 skips the item (it reports nothing); the station supplies 1 when unset"},
    {"Timeout", true, "the item's time limit in milliseconds"},
};

const std::vector<ParamInfo> kStation = {
    {"SerialPort", false, "the fixture controller's port, COM1 to COM127"},
    {"SerialPortMobile", false, "a direct port to the handset (opened and closed, not used)"},
    {"Baudrate", false, "line speed of the ports, e.g. 115200"},
    {"TarVer", true, "the fixture controller version the plan is for; checked up to its last dot"},
    {"Window", false, "the test station window number; names the run log Tolvaren_WindowN.log"},
    {"pUI", false, "the station window's reference for the plug-in's dialogs (0 here)"},
    {"BkRgbColor", false, "the dialogs' background colour"},
};

}  // namespace

const std::vector<ItemKind>& ItemKinds() { return kKinds; }

const ItemKind* FindKind(const std::string& command) {
  for (const ItemKind& k : kKinds)
    if (command == k.command) return &k;
  return nullptr;
}

const std::vector<ParamInfo>& CommonParams() { return kCommon; }
const std::vector<ParamInfo>& StationParams() { return kStation; }

const ParamInfo* FindParam(const std::vector<ParamInfo>& list, const std::string& name) {
  for (const ParamInfo& p : list)
    if (name == p.name) return &p;
  return nullptr;
}

}  // namespace zvstation
