/*
 * Checks the catalogue of test kinds, from its texts and lookups to the running of an item. Texts
 * and handlers are read by id at once, but the lookups by command text and by result code find
 * nothing until BuildLookupMaps has filled the maps in the plug-in's shared state. Handlers can be
 * replaced by id, and the replacement stays until that state is reset. The last test uses this to
 * put a recording handler behind CTestItem, which passes it a copy of the item's arguments and
 * brings back its result and text.
 */
#include "dispatch/item_catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "dispatch/plugin_state.h"
#include "dispatch/item_run.h"
#include "kinds/result_table.h"
#include "support/plugin_state.h"

namespace {

using namespace dispatch;
using namespace kinds;

// GBK as the station reads it: ASCII bytes alone, every other byte a lead
// (0x81..0xFE) followed by its trail (0x40..0xFE, not 0x7F).
bool IsGbk(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) continue;
    if (c == 0x80 || c == 0xFF || i + 1 == text.size()) return false;
    // The increment takes the trail byte together with its lead, so it is not judged as a
    // character of its own on the next round. BC FC passes as one pair; a lead that ends the text
    // was already refused above.
    const unsigned char t = static_cast<unsigned char>(text[++i]);
    if (t < 0x40 || t == 0x7F || t == 0xFF) return false;
  }
  // Empty text passes too, which is why the tests check the length separately.
  return true;
}

// Tests that expect a miss before BuildLookupMaps need to start with empty maps, so nothing filled
// by an earlier test may remain in the state.
class CatalogueTest : public zvtest::PluginTest {};

// The set-up's command map gives every kind back by its command text, and
// the texts fit the result line's columns.
TEST_F(CatalogueTest, EveryCommandTextMapsBackToItsKind) {
  BuildLookupMaps();
  std::set<std::string> commands;
  for (int id = 0; id < kTestCount; ++id) {
    SCOPED_TRACE(id);
    const char* command = CommandText(id);
    const char* name = DisplayName(id);
    ASSERT_NE(command, nullptr);
    ASSERT_NE(name, nullptr);
    // Starts at an impossible id, so a lookup that reports success without writing its result is
    // caught.
    int found = -1;
    EXPECT_TRUE(FindCommand(command, &found)) << command;
    EXPECT_EQ(found, id) << command;
    EXPECT_TRUE(commands.insert(command).second) << "command texts are unique: " << command;
    // rfind from position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(std::string(command).rfind("HW@", 0), 0u) << command;
    EXPECT_GT(std::strlen(name), 0u);
    // The column is counted in bytes, not characters: a Chinese character in GBK takes two.
    EXPECT_LE(std::strlen(name), kNameColumn) << name;
    EXPECT_TRUE(IsGbk(name)) << name;
  }
  // Each kind was found above under a text of its own, so an equal size means the map holds no
  // further entries.
  EXPECT_EQ(State().commandMap.size(), static_cast<size_t>(kTestCount)) << "nothing else is found";
  // Ids just outside the range, at either end, must give null rather than reach beyond the table.
  EXPECT_EQ(CommandText(kTestCount), nullptr);
  EXPECT_EQ(DisplayName(-1), nullptr);
  EXPECT_EQ(Handler(kTestCount), nullptr);
}

// The kinds the dispatcher treats apart, by their named ids.
TEST_F(CatalogueTest, NamedKindsAreTheCommandsTheirNamesSay) {
  BuildLookupMaps();
  const struct {
    const char* command;
    int id;
  } cases[] = {{"HW@TCH", kTouchScreenId},           {"HW@CMR", kCameraManualId},
               {"HW@INIT", kSessionStartId},         {"HW@DEINIT", kRunEndId},
               {"HW@SCMR", kSecondaryCameraManualId}, {"HW@SCMRAUTO", kSecondaryCameraAutoId}};
  // Renumbering a kind without its constant fails here, instead of letting another item get the
  // special treatment.
  for (const auto& c : cases) {
    int id = -1;
    EXPECT_TRUE(FindCommand(c.command, &id)) << c.command;
    EXPECT_EQ(id, c.id) << c.command;
  }
}

TEST_F(CatalogueTest, EveryParameterHasATypeAndFixtureTagsHaveATag) {
  for (const TestKind& k : kTestKinds) {
    SCOPED_TRACE(k.command);
    for (const ParamSpec& p : k.params) {
      EXPECT_NE(p.name, nullptr);
      EXPECT_NE(p.meaning, nullptr);
      // Parameters of other forms may leave the tag null; code that reads it has to look at the
      // form first.
      if (p.form == TagForm::Valued || p.form == TagForm::Flag) {
        EXPECT_NE(p.tag, nullptr) << p.name;
      }
      // A flag is read as a number: 0 or 1 is what a plan may hold.
      if (p.form == TagForm::Flag) {
        EXPECT_EQ(p.type, ValueType::Flag) << p.name;
      }
    }
    // A kind marked as having its own requests must not list any in the table as well.
    if (k.requests.own) {
      EXPECT_EQ(k.requests.count, 0u);
    }
  }
}

TEST_F(CatalogueTest, TextsAreGbkBytes) {
  // Expected bytes are written as escapes, so the encoding of this source file cannot change them.
  // Two characters make four bytes.
  EXPECT_EQ(std::string(DisplayName(2)), "\xBC\xFC\xC5\xCC");  // 键盘
  EXPECT_EQ(std::string(ResultMessageText(TR_CONFIG_PARAM)),
            "\xC5\xE4\xD6\xC3\xCE\xC4\xBC\xFE\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3");
  EXPECT_EQ(std::strlen(DisplayName(25)), 12u);  // the longest name
  EXPECT_EQ(std::strlen(DisplayName(5)), 7u);
  EXPECT_NE(std::strchr(DisplayName(5), '\\'), nullptr);
}

// Every result code has a message of its own, that fits the result column;
// the set-up's map gives each back by its code.
TEST_F(CatalogueTest, EveryResultCodeHasItsOwnMessageThatFitsItsColumn) {
  EXPECT_EQ(FindResultMessage(TR_OK), nullptr) << "the map is built by the set-up";
  BuildLookupMaps();
  std::set<std::string> messages;
  // Codes run without gaps from 0 to kResultCount - 1, so a new code needs its message in the same
  // step.
  for (int code = 0; code < kResultCount; ++code) {
    SCOPED_TRACE(code);
    const char* message = ResultMessageText(code);
    ASSERT_NE(message, nullptr);
    EXPECT_GT(std::strlen(message), 0u);
    EXPECT_LE(std::strlen(message), kResultColumn) << message;
    EXPECT_TRUE(IsGbk(message)) << message;
    EXPECT_TRUE(messages.insert(message).second) << "no two codes read alike: " << message;
    ASSERT_NE(FindResultMessage(code), nullptr);
    EXPECT_STREQ(FindResultMessage(code), message);
  }
  EXPECT_EQ(State().resultMessageMap.size(), static_cast<size_t>(kResultCount));
  for (int code : {-1, kResultCount, 100}) {
    EXPECT_EQ(ResultMessageText(code), nullptr);
    EXPECT_EQ(FindResultMessage(code), nullptr);
  }
}

TEST_F(CatalogueTest, CommandLookupIsExact) {
  int id = -1;
  EXPECT_FALSE(FindCommand("HW@LCM", &id)) << "nothing is found before the set-up";
  BuildLookupMaps();
  // Nearly right texts: other case, a space at either end, the prefix missing or standing alone,
  // and nothing at all. The lookup neither trims nor folds case.
  const char* const misses[] = {"hw@lcm", "HW@LCM ", " HW@LCM", "HW@Lcm", "LCM", "", "HW@"};
  for (const char* miss : misses) {
    SCOPED_TRACE(miss);
    // The mark 77 shows that a miss leaves the caller's id untouched.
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
    // Two kinds sharing one handler would still pass; what is checked is that no kind is left with
    // the fallback.
    EXPECT_NE(Handler(id), &NotAvailableItem);
  }
  CTestArgs args;
  std::string text;
  EXPECT_EQ(NotAvailableItem(ItemServices(), args, text), TR_UNKNOWN);
  EXPECT_EQ(text, kNotAvailableText);
}

TEST_F(CatalogueTest, OverrideAndRestore) {
  // A lambda without captures converts to a plain function pointer, so it can be compared with
  // what Handler returns.
  TestHandler fake = [](ItemContext&, CTestArgs&, std::string&) { return TR_TIMEOUT; };
  OverrideHandler(4, fake);
  EXPECT_EQ(Handler(4), fake);
  EXPECT_NE(Handler(5), fake);
  ResetPluginState();
  EXPECT_NE(Handler(4), fake);
}

// What a handler saw, from the copy the run step gave it.
CTestArgs seen;
// Handlers are plain functions and cannot carry state, so what Recorder sees goes into these
// globals. Each run overwrites them.
std::string textOnEntry;

TestResult Recorder(ItemContext&, CTestArgs& args, std::string& text) {
  // Both values are taken before the changes below, so they show what the run step passed in. The
  // changes then test that the item itself stays as it was.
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
  // Names are compared byte for byte, so these literals must be compiled to the same encoding as
  // the item's names.
  const ItemCase cases[] = {
      {31, "HW@SCMRAUTO", "从摄像头", true}, {30, "HW@SCMR", "从摄像头", true},
      {13, "HW@CMRAUTO", "摄像头", false},   {8, "HW@CMR", "摄像头", false},
      {2, "HW@KBD", "键盘", false},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.command);
    // With the recorder in place of the real handler, the run step is tested without any handset.
    OverrideHandler(c.id, Recorder);
    const char* block = "<Item TestCMD=\"x\"/>";
    CTestItem item(c.id, 2500, block, 3);
    EXPECT_EQ(item.subCamera(), c.subCamera);
    std::string text;
    EXPECT_EQ(item.Run(ItemServices(), text), TR_SIM2);
    EXPECT_EQ(seen.name, c.name);
    EXPECT_EQ(seen.command, c.command);
    // The parameter block arrives as the unparsed text it was given as.
    EXPECT_EQ(seen.params, block);
    EXPECT_EQ(seen.timeoutMs, 2500);
    EXPECT_EQ(seen.window, 3);
    EXPECT_EQ(seen.subCamera, c.subCamera);
    EXPECT_EQ(textOnEntry, "");
    // Unlike the arguments, the text is the caller's own string, so what the handler writes comes
    // back.
    EXPECT_EQ(text, "written");
    EXPECT_EQ(item.command(), c.command) << "the handler's change stays in its copy";
    EXPECT_EQ(item.name(), c.name);
  }
}

}  // namespace
