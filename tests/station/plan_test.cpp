// The test plan: what the station hands the plug-in for each item, and the
// one-line errors, with file and line, for plans it cannot run.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "item_kinds.h"
#include "plan.h"
#include "sim_profile.h"

namespace zvstation {
namespace {

// Both pieces join into one line of plan text with one line end. The line numbers in the expected
// errors rest on that, so adding a line end here would shift them.
const char kStation[] =
    "<Station SerialPort=\"COM5\" Baudrate=\"115200\" TarVer=\"V1.02.0\" Window=\"2\" "
    "pUI=\"0\" BkRgbColor=\"12632256\" Timeout=\"3000\"/>\n";

std::string WithItems(const std::string& items) {
  return "<TestPlan>\n" + std::string(kStation) + items + "</TestPlan>\n";
}

// A failed parse is reported but does not stop the test, so the returned plan may be incomplete.
// Callers check the item count before they index into it.
Plan Parse(const std::string& text) {
  Plan plan;
  std::string error;
  EXPECT_TRUE(ParsePlan(text, "p.xml", ".", plan, error)) << error;
  return plan;
}

// The counterpart of Parse: the plan must be refused, and only the message is of interest. The
// name p.xml is the one the messages carry.
std::string ErrorOf(const std::string& text) {
  Plan plan;
  std::string error;
  EXPECT_FALSE(ParsePlan(text, "p.xml", ".", plan, error));
  return error;
}

TEST(Plan, ItemsInheritTheStationAndOverrideIt) {
  Plan plan = Parse(WithItems(
      "<!-- comments are allowed -->\n"
      "<Item TestCMD=\"HW@KBD\" Timeout=\"5000\">\n"
      "  <ROW>8</ROW>\n"
      "  <COL>4</COL>\n"
      "</Item>\n"
      "<Item TestCMD=\"HW@TCH\" IsTest=\"0\"/>\n"));
  ASSERT_EQ(plan.items.size(), 2u);
  EXPECT_EQ(plan.items[0].line, 4);
  EXPECT_EQ(plan.items[0].block,
            "<Item SerialPort=\"COM5\" Baudrate=\"115200\" TarVer=\"V1.02.0\" Window=\"2\" pUI=\"0\" "
            "BkRgbColor=\"12632256\" TestCMD=\"HW@KBD\" Timeout=\"5000\" ROW=\"8\" COL=\"4\" IsTest=\"1\"/>");
  EXPECT_TRUE(plan.items[0].tested);
  EXPECT_FALSE(plan.items[1].tested);
  // The default of 1 is added only where the item gives no IsTest; an item that says 0 must not
  // carry both.
  EXPECT_EQ(plan.items[1].block.find("IsTest=\"1\""), std::string::npos);
  EXPECT_EQ(plan.controllerCom, 5);
  // Without SerialPortMobile the second port number stays 0, which no valid port name yields.
  EXPECT_EQ(plan.mobileCom, 0);
}

// The parser decodes the entities and the block has to escape them again, or the quote inside
// Driver would end its attribute early. The path changes encoding on the way: two UTF-8 characters
// of three bytes each become two GBK ones of two bytes each.
TEST(Plan, ValuesReachThePlugInInGbkAndEscaped) {
  Plan plan = Parse(WithItems(
      "<Item TestCMD=\"HW@MUSIC\" MusicPath=\"D:\\音乐\" RefSize=\"4096\" Driver=\"1&lt;2&quot;&amp;\"/>\n"));
  ASSERT_EQ(plan.items.size(), 1u);
  // 音乐 is D2 F4 C0 D6 in GBK.
  EXPECT_NE(plan.items[0].block.find("MusicPath=\"D:\\\xD2\xF4\xC0\xD6\""), std::string::npos)
      << plan.items[0].block;
  EXPECT_NE(plan.items[0].block.find("Driver=\"1&lt;2&quot;&amp;\""), std::string::npos);
  EXPECT_TRUE(plan.items[0].hasRefSize);
}

// These settings end up in fields of the plan. Port names ignore case, so com7 and COM7 both give
// 7. The profile list splits at blanks and line ends, and the blanks around it add no empty names.
// A handset count of 0 is a valid value, meaning until stopped.
TEST(Plan, StationOnlySettings) {
  Plan plan = Parse(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<TestPlan name=\"x\">\n"
      "  <Station SerialPort=\"com7\" SerialPortMobile=\"COM8\" Baudrate=\"9600\" TarVer=\"V1.0\" Window=\"1\">\n"
      "    <Plugin file=\"lib/plug.so\"/>\n"
      "    <Results file=\"out.db\"/>\n"
      "    <Handsets count=\"0\"/>\n"
      "    <Port name=\"COM7\" device=\"/dev/ttyUSB0\"/>\n"
      "    <Simulator profiles=\" a.profile\n b.profile \" retests=\"2\" port=\"COM7\"/>\n"
      "  </Station>\n"
      "  <Item TestCMD=\"HW@INIT\" Timeout=\"9000\" KeyPressTime=\"1\" IsTestTorch=\"0\" IsTestMultiLed=\"0\"/>\n"
      "  <Item TestCMD=\"HW@DEINIT\" Timeout=\"9000\"/>\n"
      "</TestPlan>\n");
  EXPECT_EQ(plan.controllerCom, 7);
  EXPECT_EQ(plan.mobileCom, 8);
  EXPECT_EQ(plan.plugin, "lib/plug.so");
  EXPECT_EQ(plan.results, "out.db");
  EXPECT_EQ(plan.handsets, 0);
  ASSERT_EQ(plan.ports.size(), 1u);
  EXPECT_EQ(plan.ports[0].com, 7);
  EXPECT_EQ(plan.ports[0].device, "/dev/ttyUSB0");
  EXPECT_TRUE(plan.simulator.set);
  EXPECT_EQ(plan.simulator.profiles, (std::vector<std::string>{"a.profile", "b.profile"}));
  EXPECT_EQ(plan.simulator.retests, 2);
  EXPECT_EQ(plan.simulator.com, 7);
  // HW@INIT is given all three of its own parameters here; leaving one out would put a warning in
  // this list.
  EXPECT_TRUE(plan.warnings.empty());
}

// The text is a std::string because the UTF-16 rows contain NUL bytes, at which a C string would
// end.
struct BadPlan {
  const char* what;
  std::string text;
  const char* error;  // the whole one-line error
};

TEST(Plan, EveryProblemIsOneLineNamingFileAndLine) {
  const std::string init = "<Item TestCMD=\"HW@INIT\" KeyPressTime=\"1\" IsTestTorch=\"0\" IsTestMultiLed=\"0\"/>\n";
  // Texts quoted from the plan are made printable before they enter a message: a line feed shows
  // as ^J, a carriage return as ^M and an escape as ^[. Otherwise a value could print a line that
  // looks like the station's own. Lengths are counted against the plug-in's limit, so a path of
  // 128 bytes is one too many. The UTF-16 rows pass their length of 6 explicitly, since the
  // constructor would otherwise stop at the first NUL.
  const BadPlan cases[] = {
      {"not well-formed", WithItems("<Item TestCMD=\"HW@TCH\">\n<Item/>\n"),
       "p.xml:5: not well-formed XML: Start-end tags mismatch"},
      {"unclosed attribute", "<TestPlan>\n<Station a=\"1/>\n", "p.xml:2: not well-formed XML: Error parsing element attribute"},
      {"another top element", "<Plan/>\n", "p.xml:1: the top element is <Plan>, not <TestPlan>"},
      {"unknown element", WithItems("\n<Itme/>\n"),
       "p.xml:4: unknown element <Itme> (a plan holds <Station> and <Item> elements)"},
      {"unknown parameter, as attribute", WithItems(init + "<Item TestCMD=\"HW@LCM\" ROW=\"8\"/>\n"),
       "p.xml:4: unknown parameter 'ROW' for HW@LCM (it reads LcmType, LcmFunPin)"},
      {"unknown parameter, as element", WithItems("<Item TestCMD=\"HW@TCH\">\n\n  <Colour>red</Colour>\n</Item>\n"),
       "p.xml:5: unknown parameter 'Colour' for HW@TCH (it reads none of its own)"},
      {"unknown kind", WithItems("<Item TestCMD=\"HW@XYZ\"/>\n"),
       "p.xml:3: unknown TestCMD 'HW@XYZ' ('zv-station items' lists them)"},
      {"no kind", WithItems("<Item Timeout=\"1\"/>\n"), "p.xml:3: <Item> needs TestCMD, the item's kind"},
      {"a parameter twice", WithItems("<Item TestCMD=\"HW@KBD\" ROW=\"1\">\n<ROW>2</ROW>\n</Item>\n"),
       "p.xml:4: 'ROW' is given twice"},
      {"no time limit",
       "<TestPlan>\n<Station SerialPort=\"COM5\" Baudrate=\"115200\" TarVer=\"V1.0\" Window=\"1\"/>\n"
       "<Item TestCMD=\"HW@TCH\"/>\n</TestPlan>\n",
       "p.xml:3: HW@TCH has no Timeout (set it on the item, or on <Station>)"},
      {"no version",
       "<TestPlan>\n<Station SerialPort=\"COM5\" Baudrate=\"115200\" Window=\"1\" Timeout=\"5\"/>\n"
       "<Item TestCMD=\"HW@TCH\"/>\n</TestPlan>\n",
       "p.xml:3: HW@TCH has no TarVer (set it on the item, or on <Station>)"},
      {"item parameter on the station",
       "<TestPlan>\n<Station SerialPort=\"COM5\" ROW=\"8\"/>\n</TestPlan>\n",
       "p.xml:2: unknown station setting 'ROW' (it is a parameter of HW@KBD items; set it on the <Item>)"},
      {"bad port name",
       "<TestPlan>\n<Station SerialPort=\"COM0\" Baudrate=\"115200\" TarVer=\"V1.0\" Window=\"1\" Timeout=\"5\"/>\n"
       "<Item TestCMD=\"HW@TCH\"/>\n</TestPlan>\n",
       "p.xml:2: SerialPort is COM1 to COM127, not 'COM0'"},
      {"no window",
       "<TestPlan>\n<Station SerialPort=\"COM5\" Baudrate=\"115200\" TarVer=\"V1.0\" Timeout=\"5\"/>\n"
       "<Item TestCMD=\"HW@TCH\"/>\n</TestPlan>\n",
       "p.xml:2: <Station> needs Window, the station window's number (it names the run log)"},
      {"a character GBK lacks", WithItems("<Item TestCMD=\"HW@MUSIC\"\n MusicPath=\"\xF0\x9F\x8E\xB5\"/>\n"),
       "p.xml:3: the value of MusicPath holds \"\xF0\x9F\x8E\xB5\" (U+1F3B5), which the plug-in's code page "
       "(GBK) cannot hold"},
      {"a value the plug-in cannot hold", WithItems("<Item TestCMD=\"HW@MUSIC\" MusicPath=\"" + std::string(128, 'a') + "\"/>\n"),
       "p.xml:3: the value of MusicPath is 128 bytes long; the plug-in reads at most 127"},
      {"another encoding", "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<TestPlan/>\n",
       "p.xml:1: the plan is declared GBK; plans are UTF-8: convert it to UTF-8 (iconv -f GBK -t UTF-8) and "
       "declare encoding=\"UTF-8\""},
      {"GBK bytes", WithItems("<Item TestCMD=\"HW@MUSIC\"\n MusicPath=\"D:\\\xD2\xF4\xC0\xD6\"/>\n"),
       "p.xml:4: the plan is not UTF-8 (GBK?): convert it to UTF-8 (iconv -f GBK -t UTF-8) and declare "
       "encoding=\"UTF-8\""},
      {"UTF-16 with its byte order mark", std::string("\xFF\xFE<\0T\0", 6),
       "p.xml:1: the plan is UTF-16; plans are UTF-8: convert it to UTF-8 (iconv -f UTF-16 -t UTF-8)"},
      {"UTF-16 without one", std::string("<\0T\0e\0", 6),
       "p.xml:1: the plan is UTF-16; plans are UTF-8: convert it to UTF-8 (iconv -f UTF-16 -t UTF-8)"},
      {"no items", "<TestPlan>\n" + std::string(kStation) + "</TestPlan>\n", "p.xml:1: the plan has no <Item>"},
      {"a station after the items", "<TestPlan>\n" + init + std::string(kStation) + "</TestPlan>\n",
       "p.xml:3: <Station> comes before the items"},
      {"a bad port element",
       "<TestPlan>\n<Station>\n  <Port name=\"LPT1\" device=\"/dev/x\"/>\n</Station>\n</TestPlan>\n",
       "p.xml:3: <Port name> is COM1 to COM127, not 'LPT1'"},
      {"a port without device", "<TestPlan>\n<Station>\n<Port name=\"COM5\"/>\n</Station>\n</TestPlan>\n",
       "p.xml:3: <Port> needs device=\"...\""},
      {"a bad handset count", "<TestPlan>\n<Station>\n<Handsets count=\"many\"/>\n</Station>\n</TestPlan>\n",
       "p.xml:3: <Handsets count> is a number of handsets, 0 for until stopped"},
      {"an unknown station element", "<TestPlan>\n<Station>\n\n<Fixture/>\n</Station>\n</TestPlan>\n",
       "p.xml:4: unknown element <Fixture> in <Station> (it takes Plugin, Results, Handsets, Port, Simulator, Run)"},
      {"text where none belongs", WithItems("stray\n"), "p.xml:3: text outside an element"},
      {"a negative time limit", WithItems("<Item TestCMD=\"HW@TCH\" Timeout=\"-1\"/>\n"),
       "p.xml:3: Timeout is a time in ms, a whole number of milliseconds such as 3000, not '-1'"},
      {"a negative time limit from the station",
       "<TestPlan>\n<Station SerialPort=\"COM5\" Baudrate=\"115200\" TarVer=\"V1.0\" Window=\"1\" Timeout=\"-5\"/>\n"
       "<Item TestCMD=\"HW@TCH\"/>\n</TestPlan>\n",
       "p.xml:2: Timeout is a time in ms, a whole number of milliseconds such as 3000, not '-5'"},
      {"a value that would print a line of its own",
       WithItems("<Item TestCMD=\"HW@TCH\">\n<Timeout>3s\n[station] run 1, handset ZV0001: PASS\x1B[0m</Timeout>\n</Item>\n"),
       "p.xml:4: Timeout is a time in ms, a whole number of milliseconds such as 3000, not "
       "'3s^J[station] run 1, handset ZV0001: PASS^[[0m'"},
      {"a line end in an attribute", WithItems("<Item TestCMD=\"HW@TCH\" Timeout=\"1&#13;&#10;x\"/>\n"),
       "p.xml:3: Timeout is a time in ms, a whole number of milliseconds such as 3000, not '1^M^Jx'"},
  };
  for (const BadPlan& c : cases) {
    std::string error = ErrorOf(c.text);
    // The whole message is compared, so rewording one in the parser means changing its row here.
    EXPECT_EQ(error, c.error) << c.what;
    // This checks the one-line rule apart from the wording, so a row whose expected text itself
    // held a line end would still fail.
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
  }
}

TEST(Plan, MissingKindParametersAreWarnedWithTheirLine) {
  Plan plan = Parse(WithItems("<Item TestCMD=\"HW@INIT\" KeyPressTime=\"1\" IsTestTorch=\"0\" IsTestMultiLed=\"0\"/>\n"
                              "<Item TestCMD=\"HW@KBD\" ROW=\"8\"/>\n"
                              "<Item TestCMD=\"HW@LCM\" IsTest=\"0\"/>\n"
                              "<Item TestCMD=\"HW@DEINIT\"/>\n"));
  ASSERT_EQ(plan.warnings.size(), 1u);
  // Only the start of the warning is fixed; what follows the parameter's name may change without
  // breaking this test.
  EXPECT_EQ(plan.warnings[0].rfind("p.xml:4: warning: HW@KBD lacks COL", 0), 0u) << plan.warnings[0];
}

// No text was read, so the message has the path without a line number, followed by the system's
// reason.
TEST(Plan, AFileThatCannotBeReadIsNamed) {
  Plan plan;
  std::string error;
  EXPECT_FALSE(LoadPlan("/nonexistent/plan.xml", plan, error));
  EXPECT_EQ(error, "/nonexistent/plan.xml: cannot be read: No such file or directory");
}

// A result of 0 means the name is not a usable port. The prefix may be in either case, the number
// runs from 1 to 127, and a leading zero, a missing number or trailing characters are refused.
// COM05 is therefore not another spelling of COM5.
TEST(Plan, ComNumbers) {
  EXPECT_EQ(ComNumber("COM1"), 1);
  EXPECT_EQ(ComNumber("com127"), 127);
  EXPECT_EQ(ComNumber("COM128"), 0);
  EXPECT_EQ(ComNumber("COM05"), 0);
  EXPECT_EQ(ComNumber("COM"), 0);
  EXPECT_EQ(ComNumber("COM5x"), 0);
  EXPECT_EQ(ComNumber("TTY5"), 0);
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string and
// no error, which is why the caller checks for that first.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each shipped plan must load without errors or warnings and must open with HW@INIT and close with
// HW@DEINIT, so a new item goes between the two.
TEST(Examples, TheShippedPlansLoadCleanly) {
  for (const char* name : {"demo.xml", "demo-reference.xml", "hardware.xml"}) {
    Plan plan;
    std::string error;
    EXPECT_TRUE(LoadPlan(std::string(ZV_EXAMPLES_DIR) + "/" + name, plan, error)) << error;
    // Calling front() on an empty list would be undefined, but the message after the macro is
    // evaluated only when the check fails, and then there is at least one warning.
    EXPECT_TRUE(plan.warnings.empty()) << name << ": " << plan.warnings.front();
    EXPECT_EQ(plan.items.front().command, "HW@INIT") << name;
    EXPECT_EQ(plan.items.back().command, "HW@DEINIT") << name;
  }
}

// Adding or removing a profile in a demo plan means changing its count here: demo.xml lists three,
// demo-reference.xml one.
TEST(Examples, TheDemoProfilesLoad) {
  const struct {
    const char* plan;
    size_t profiles;
  } plans[] = {{"demo.xml", 3}, {"demo-reference.xml", 1}};
  for (const auto& p : plans) {
    Plan plan;
    std::string error;
    // A failure ends the test here, since the checks below would otherwise work on a plan that was
    // not loaded.
    ASSERT_TRUE(LoadPlan(std::string(ZV_EXAMPLES_DIR) + "/" + p.plan, plan, error)) << error;
    ASSERT_EQ(plan.simulator.profiles.size(), p.profiles) << p.plan;
    for (const std::string& name : plan.simulator.profiles) {
      zvsim::Profile profile;
      // The plan's profile names are relative to the examples directory, so they are joined to it
      // before loading.
      EXPECT_TRUE(zvsim::LoadProfileFile(std::string(ZV_EXAMPLES_DIR) + "/" + name, profile, error)) << error;
      // Every demo handset photographs the golden handset's scene.
      EXPECT_EQ(profile.photoScene, "chart") << name;
    }
  }
}

// The plan for real hardware names every kind and explains every parameter:
// each appears in it, in an item or in the comment beside one.
TEST(Examples, TheHardwarePlanCoversEveryParameterOfEveryKind) {
  const std::string text = ReadFile(std::string(ZV_EXAMPLES_DIR) + "/hardware.xml");
  // Without this stop, a missing file would show up as a long list of missing kinds and
  // parameters.
  ASSERT_FALSE(text.empty());
  for (const ItemKind& k : ItemKinds()) {
    // The closing quote is part of the search: without it HW@CMR would also be found inside
    // HW@CMRAUTO, and a missing item could go unnoticed.
    size_t at = text.find("TestCMD=\"" + std::string(k.command) + "\"");
    EXPECT_NE(at, std::string::npos) << k.command;
    // Parameter names are searched in the whole text and not just near their item, because one
    // explained only in a comment counts as covered.
    for (const ParamInfo& p : k.params) EXPECT_NE(text.find(p.name), std::string::npos) << k.command << " " << p.name;
  }
  // The braces hold pointers so that the two lists are not copied. Parameters shared by the kinds
  // and the station's own settings are held to the same rule as those of a single kind.
  for (const auto* list : {&CommonParams(), &StationParams()})
    for (const ParamInfo& p : *list) EXPECT_NE(text.find(p.name), std::string::npos) << p.name;
}

}  // namespace
}  // namespace zvstation

namespace zvstation {
namespace {

// A stop or a gone terminal ends the station at once only while one of
// these waits for its answer.
TEST(ItemKinds, TheKindsThatWaitForTheOperator) {
  // The names are gathered in the order of ItemKinds, and the comparison below depends on it.
  std::vector<std::string> asking;
  for (const ItemKind& k : ItemKinds())
    if (k.asksOperator) asking.push_back(k.command);
  // The match is exact in both directions. A kind that starts or stops asking the operator fails
  // here until the list is changed, and a new asking kind has to be entered at its place in the
  // order. HW@CMRAUTO is absent although HW@CMR is listed: the automatic camera item does not ask.
  EXPECT_EQ(asking, (std::vector<std::string>{"HW@CMR", "HW@KLT", "HW@MULIT", "HW@EARMANUL", "HW@CMRSPECIAL",
                                              "HW@RLT", "HW@EHLED", "HW@MAKEIMG", "HW@HALL", "HW@MOTMANUL",
                                              "HW@SCMR"}));
}

}  // namespace
}  // namespace zvstation
