#include "dispatch/item_catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "dispatch/plugin_state.h"
#include "dispatch/item_run.h"
#include "support/plugin_state.h"

namespace {

using namespace dispatch;
using namespace kinds;

const char* const kMessages[] = {
    "成功",       "失败",          "超时",           "AT命令失败",     "AT失败",
    "非法ARM命令", "参数错误",     "LCM数据PIN错误", "LCM功能PIN错误", "拍照失败",
    "读照片失败", "SIM1错误",      "SIM2错误",       "SIM1&2错误",     "串口切换失败",
    "分配空间失败", "照片无效",    "打开文件失败",   "T卡错误",        "配置文件参数错误",
    "打开文件夹失败", "无MP3文件", "包含无效文件",   "磁盘空间不正确", "未知错误",
};

class CatalogueTest : public zvtest::PluginTest {};

TEST_F(CatalogueTest, EveryKindHasItsCommandAndName) {
  BuildLookupMaps();
  std::set<std::string> commands;
  for (const TestKind& k : kTestKinds) {
    SCOPED_TRACE(k.command);
    EXPECT_STREQ(CommandText(k.id), k.command);
    EXPECT_STREQ(DisplayName(k.id), k.name);
    int id = -1;
    EXPECT_TRUE(FindCommand(k.command, &id));
    EXPECT_EQ(id, k.id);
    EXPECT_TRUE(commands.insert(k.command).second) << "command texts are unique";
    EXPECT_EQ(std::string(k.command).rfind("HW@", 0), 0u);
    // Every column of the result line fits: 15 bytes for the name.
    EXPECT_LE(std::strlen(k.name), 15u);
  }
  EXPECT_EQ(CommandText(kTestCount), nullptr);
  EXPECT_EQ(DisplayName(-1), nullptr);
  EXPECT_EQ(Handler(kTestCount), nullptr);
}

TEST_F(CatalogueTest, KindsTheDispatcherKnowsByNumber) {
  BuildLookupMaps();
  const struct {
    const char* command;
    int id;
  } cases[] = {{"HW@LCM", 0},           {"HW@TCH", kTouchScreenId},  {"HW@CMR", kCameraManualId},
               {"HW@INIT", kSessionStartId}, {"HW@DEINIT", kRunEndId},
               {"HW@SCMR", kSecondaryCameraManualId}, {"HW@SCMRAUTO", kSecondaryCameraAutoId},
               {"HW@SKEY", 32}};
  for (const auto& c : cases) {
    int id = -1;
    EXPECT_TRUE(FindCommand(c.command, &id)) << c.command;
    EXPECT_EQ(id, c.id) << c.command;
  }
  // Kinds that share a handler, and the names several kinds share.
  EXPECT_EQ(Handler(5), Handler(6));
  EXPECT_EQ(Handler(5), Handler(kRunEndId));
  EXPECT_EQ(Handler(kCameraManualId), Handler(kSecondaryCameraManualId));
  EXPECT_EQ(Handler(13), Handler(kSecondaryCameraAutoId));
  EXPECT_STREQ(DisplayName(11), DisplayName(12));
  EXPECT_STREQ(DisplayName(1), DisplayName(27));
}

TEST_F(CatalogueTest, EveryParameterHasATypeAndFixtureTagsHaveATag) {
  for (const TestKind& k : kTestKinds) {
    SCOPED_TRACE(k.command);
    for (const ParamSpec& p : k.params) {
      EXPECT_NE(p.name, nullptr);
      EXPECT_NE(p.meaning, nullptr);
      if (p.form == TagForm::Valued || p.form == TagForm::Flag) {
        EXPECT_NE(p.tag, nullptr) << p.name;
      }
      // A flag is read as a number: 0 or 1 is what a plan may hold.
      if (p.form == TagForm::Flag) {
        EXPECT_EQ(p.type, ValueType::Flag) << p.name;
      }
    }
    if (k.requests.own) {
      EXPECT_EQ(k.requests.count, 0u);
    }
  }
}

TEST_F(CatalogueTest, TextsAreGbkBytes) {
  EXPECT_EQ(std::string(DisplayName(2)), "\xBC\xFC\xC5\xCC");  // 键盘
  EXPECT_EQ(std::string(ResultMessageText(TR_CONFIG_PARAM)),
            "\xC5\xE4\xD6\xC3\xCE\xC4\xBC\xFE\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3");
  EXPECT_EQ(std::strlen(DisplayName(25)), 12u);  // the longest name
  EXPECT_EQ(std::strlen(DisplayName(5)), 7u);
  EXPECT_NE(std::strchr(DisplayName(5), '\\'), nullptr);
}

TEST_F(CatalogueTest, ResultMessagesInCodeOrder) {
  static_assert(sizeof kMessages / sizeof kMessages[0] == kResultCount, "one per code");
  EXPECT_EQ(FindResultMessage(TR_OK), nullptr) << "the map is built by the set-up";
  BuildLookupMaps();
  for (int code = 0; code < kResultCount; ++code) {
    SCOPED_TRACE(code);
    EXPECT_STREQ(ResultMessageText(code), kMessages[code]);
    EXPECT_STREQ(FindResultMessage(code), kMessages[code]);
    EXPECT_LE(std::strlen(kMessages[code]), 20u);
  }
  for (int code : {-1, 25, 100}) {
    EXPECT_EQ(ResultMessageText(code), nullptr);
    EXPECT_EQ(FindResultMessage(code), nullptr);
  }
}

TEST_F(CatalogueTest, CommandLookupIsExact) {
  int id = -1;
  EXPECT_FALSE(FindCommand("HW@LCM", &id)) << "nothing is found before the set-up";
  BuildLookupMaps();
  const char* const misses[] = {"hw@lcm", "HW@LCM ", " HW@LCM", "HW@Lcm", "LCM", "", "HW@"};
  for (const char* miss : misses) {
    SCOPED_TRACE(miss);
    id = 77;
    EXPECT_FALSE(FindCommand(miss, &id));
    EXPECT_EQ(id, 77);
  }
  ClearLookupMaps();
  EXPECT_FALSE(FindCommand("HW@SKEY", &id));
}

TEST_F(CatalogueTest, EveryKindHasItsOwnHandler) {
  for (int id = 0; id < kTestCount; ++id) {
    SCOPED_TRACE(id);
    ASSERT_NE(Handler(id), nullptr) << "no slot is ever empty";
    EXPECT_NE(Handler(id), &NotAvailableItem);
  }
  CTestArgs args;
  std::string text;
  EXPECT_EQ(NotAvailableItem(ItemServices(), args, text), TR_UNKNOWN);
  EXPECT_EQ(text, kNotAvailableText);
}

TEST_F(CatalogueTest, OverrideAndRestore) {
  TestHandler fake = [](ItemContext&, CTestArgs&, std::string&) { return TR_TIMEOUT; };
  OverrideHandler(4, fake);
  EXPECT_EQ(Handler(4), fake);
  EXPECT_NE(Handler(5), fake);
  ResetPluginState();
  EXPECT_NE(Handler(4), fake);
}

// What a handler saw, from the copy the run step gave it.
CTestArgs seen;
std::string textOnEntry;

TestResult Recorder(ItemContext&, CTestArgs& args, std::string& text) {
  seen = args;
  textOnEntry = text;
  args.command += " /ROW 8";  // the copy is the handler's own
  args.name = "changed";
  text = "written";
  return TR_SIM2;
}

struct ItemCase {
  int id;
  const char* command;
  const char* name;
  bool subCamera;
};

TEST_F(CatalogueTest, RunStepHandsTheHandlerItsOwnCopy) {
  const ItemCase cases[] = {
      {31, "HW@SCMRAUTO", "从摄像头", true}, {30, "HW@SCMR", "从摄像头", true},
      {13, "HW@CMRAUTO", "摄像头", false},   {8, "HW@CMR", "摄像头", false},
      {2, "HW@KBD", "键盘", false},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.command);
    OverrideHandler(c.id, Recorder);
    const char* block = "<Item TestCMD=\"x\"/>";
    CTestItem item(c.id, 2500, block, 3);
    EXPECT_EQ(item.subCamera(), c.subCamera);
    std::string text;
    EXPECT_EQ(item.Run(ItemServices(), text), TR_SIM2);
    EXPECT_EQ(seen.name, c.name);
    EXPECT_EQ(seen.command, c.command);
    EXPECT_EQ(seen.params, block);
    EXPECT_EQ(seen.timeoutMs, 2500);
    EXPECT_EQ(seen.window, 3);
    EXPECT_EQ(seen.subCamera, c.subCamera);
    EXPECT_EQ(textOnEntry, "");
    EXPECT_EQ(text, "written");
    EXPECT_EQ(item.command(), c.command) << "the handler's change stays in its copy";
    EXPECT_EQ(item.name(), c.name);
  }
}

}  // namespace
