// The plan checker's rules for values and names: each parameter's text is
// what its kind reads it as, and a misspelt name suggests the closest known
// one; both end in one line naming the file and the line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "plan.h"
#include "plan_values.h"
#include "runner.h"

namespace zvstation {
namespace {

using kinds::ValueType;

// One row of the value table: the text handed to ValueProblem, the type it is read as, and whether
// it should be accepted.
struct ValueCase {
  ValueType type;
  const char* value;
  // True means ValueProblem must return an empty string. For false any complaint will do here; the
  // exact wording is checked through whole plans further down.
  bool good;
};

// The rows sit on both sides of each limit. A time may be 2147483647, the largest signed 32-bit
// number, but not one more. A mask may have eight hexadecimal digits, not nine, and a bare 0x has
// none. 115201 is a well-formed number and still no baud rate. Blanks around a time are accepted,
// while a blank on either side of a colour is refused.
TEST(PlanValues, EachTypeTakesOnlyItsOwnForm) {
  // The highest colour is 255 + 256 x 255 + 65536 x 255 = 16777215, so 16777216 no longer fits in
  // three bytes. Empty text is good for Text, but not for a time, a flag or a colour.
  const ValueCase cases[] = {
      {ValueType::TimeMs, "3000", true},        {ValueType::TimeMs, "0", true},
      {ValueType::TimeMs, " 3000 ", true},      {ValueType::TimeMs, "3s", false},
      {ValueType::TimeMs, "three", false},      {ValueType::TimeMs, "-5", false},
      {ValueType::TimeMs, "3000.5", false},     {ValueType::TimeMs, "", false},
      {ValueType::TimeMs, "2147483647", true},  {ValueType::TimeMs, "2147483648", false},
      {ValueType::TimeMs, "99999999999", false}, {ValueType::Decimal, "8", true},
      {ValueType::Decimal, "-3", true},         {ValueType::Decimal, "007", true},
      {ValueType::Decimal, "8x", false},        {ValueType::Decimal, "0x10", false},
      {ValueType::Decimal, "-", false},         {ValueType::HexMask, "0x00FF", true},
      {ValueType::HexMask, "ff", true},         {ValueType::HexMask, "0XFFFFFFFF", true},
      {ValueType::HexMask, "0xGG", false},      {ValueType::HexMask, "0x", false},
      {ValueType::HexMask, "123456789", false}, {ValueType::HexMask, "12 34", false},
      {ValueType::Flag, "0", true},             {ValueType::Flag, "1", true},
      {ValueType::Flag, "2", false},            {ValueType::Flag, "yes", false},
      {ValueType::Flag, "", false},             {ValueType::BaudRate, "115200", true},
      {ValueType::BaudRate, "9600", true},      {ValueType::BaudRate, "921600", true},
      {ValueType::BaudRate, "115k", false},     {ValueType::BaudRate, "115201", false},
      {ValueType::BaudRate, "0", false},        {ValueType::BaudRate, "-9600", false},
      {ValueType::Text, "anything at all", true}, {ValueType::Text, "", true},
      // The plug-in reads a colour as the decimal number at the start of the
      // text and keeps its low three bytes: anything else is another colour.
      {ValueType::Colour, "0", true},           {ValueType::Colour, "12632256", true},
      {ValueType::Colour, "16777215", true},    {ValueType::Colour, "255", true},
      {ValueType::Colour, "0xC0C0C0", false},   {ValueType::Colour, "#C0C0C0", false},
      {ValueType::Colour, "grey", false},       {ValueType::Colour, "16777216", false},
      {ValueType::Colour, " 255", false},       {ValueType::Colour, "255 ", false},
      {ValueType::Colour, "-1", false},         {ValueType::Colour, "", false},
      {ValueType::Colour, "192,192,192", false},
  };
  for (const ValueCase& c : cases) {
    std::string problem = ValueProblem(c.type, c.value);
    // All rows share this one check, so the type, the value and the complaint are printed to show
    // which row failed.
    EXPECT_EQ(problem.empty(), c.good) << kinds::ValueTypeName(c.type) << " '" << c.value << "': " << problem;
  }
}

// The example in the listing has to agree with the checker: C0 is 192, and 192 + 256 x 192 + 65536
// x 192 = 12632256. 0xC0C0C0 reads as 0 because the decimal number at its start ends at the x.
TEST(PlanValues, TheKindListingGivesTheColoursForm) {
  std::ostringstream out;
  ListItems(out);
  // Searched for within the listing, so other lines may change freely, but this line must match to
  // the letter, including its two leading blanks.
  EXPECT_NE(out.str().find("  BkRgbColor: the dialogs' background colour: a decimal number, red + 256 x green + "
                           "65536 x blue (12632256 is grey, C0C0C0; 0 the standard look; 0xC0C0C0 would read as 0)"),
            std::string::npos)
      << out.str();
}

struct NameCase {
  const char* name;
  const char* closest;  // "" for none
};

// A suggestion must be near enough to help. ROWS is one letter away from ROW and finds it; ROWCOL
// is three letters away from both ROW and COL and finds nothing.
TEST(PlanValues, AMisspeltNameFindsTheClosestKnownOne) {
  // IsTest is also the beginning of two longer names, so IsTestTroch has to find IsTestTorch and
  // not stop at the shorter name.
  const std::vector<std::string> known = {"Timeout", "IsTest", "TestCMD", "KeyPressTime", "IsTestTorch",
                                          "IsTestMultiLed", "ROW", "COL", "RowMaskVal", "ColMaskVal"};
  const NameCase cases[] = {
      {"TimeOut", "Timeout"},          // letter case
      {"timeout", "Timeout"},
      {"Timout", "Timeout"},           // a letter missing
      {"Timeoutt", "Timeout"},         // one too many
      {"KeyPresTime", "KeyPressTime"},
      {"IsTestTroch", "IsTestTorch"},  // two swapped
      {"IsTestMultLed", "IsTestMultiLed"},
      {"RowMaskVall", "RowMaskVal"},
      {"ROWS", "ROW"},
      {"Colour", ""},                  // another word
      {"Speed", ""},
      {"ROWCOL", ""},
  };
  for (const NameCase& c : cases) EXPECT_EQ(ClosestName(c.name, known), c.closest) << c.name;
}

// A good station element on a single line. The two literals join without a line break between
// them, and the one at the end makes whatever follows start on a new line.
const char kStation[] =
    "<Station SerialPort=\"COM5\" Baudrate=\"115200\" TarVer=\"V1.02.0\" Window=\"2\" "
    "pUI=\"0\" BkRgbColor=\"12632256\" Timeout=\"3000\"/>\n";

struct PlanCase {
  const char* what;
  std::string text;
  // The whole message, file and line included. It is compared for equality, so rewording a message
  // in the checker means changing its rows here too.
  std::string error;
};

std::string WithItems(const std::string& items) {
  return "<TestPlan>\n" + std::string(kStation) + items + "</TestPlan>\n";
}
std::string WithStation(const std::string& station) {
  return "<TestPlan>\n" + station + "<Item TestCMD=\"HW@TCH\"/>\n</TestPlan>\n";
}

TEST(PlanValues, APlanWithABadValueOrAMisspeltNameIsRefusedAtItsLine) {
  // Left open on purpose: each row adds its own attributes and closes the element.
  const std::string init = "<Item TestCMD=\"HW@INIT\" KeyPressTime=\"1500\" IsTestTorch=\"0\" IsTestMultiLed=\"0\"";
  // Stops just after the opening quote of Baudrate, so a row begins with the rate itself. Adding
  // 115k and a closing quote tests the rate; adding 115200, a quote and another setting tests that
  // setting after a good rate.
  const std::string baseStation =
      "<Station SerialPort=\"COM5\" TarVer=\"V1.02.0\" Window=\"2\" Timeout=\"3000\" Baudrate=\"";
  // Suggestions also cover names every item may have: HW@TCH reads no parameters of its own, yet
  // TimeOut finds Timeout. With nothing close, as for HW@XYZZY, the question is left out of the
  // message.
  const PlanCase cases[] = {
      {"a time with a unit", WithItems("<Item TestCMD=\"HW@TCH\" Timeout=\"3s\"/>\n"),
       "p.xml:3: Timeout is a time in ms, a whole number of milliseconds such as 3000, not '3s'"},
      {"a time in words on the station",
       WithStation("<Station SerialPort=\"COM5\" Baudrate=\"115200\" TarVer=\"V1\" Window=\"2\" Timeout=\"three\"/>\n"),
       "p.xml:2: Timeout is a time in ms, a whole number of milliseconds such as 3000, not 'three'"},
      {"a baud rate in short", WithStation(baseStation + "115k\"/>\n"),
       "p.xml:2: Baudrate is a baud rate the line can take (9600, 19200, 38400, 57600, 115200, 230400, 460800, "
       "921600, ...), not '115k'"},
      {"a baud rate the line cannot take", WithStation(baseStation + "115000\"/>\n"),
       "p.xml:2: Baudrate is a baud rate the line can take (9600, 19200, 38400, 57600, 115200, 230400, 460800, "
       "921600, ...), not '115000'"},
      {"a count in words", WithItems("<Item TestCMD=\"HW@KBD\">\n <ROW>eight</ROW>\n <COL>8</COL>\n</Item>\n"),
       "p.xml:4: ROW is a decimal number, not 'eight'"},
      {"a mask that is not hexadecimal", WithItems("<Item TestCMD=\"HW@BLT\" BltMaskVal=\"0xZZ\"/>\n"),
       "p.xml:3: BltMaskVal is a hexadecimal mask of up to 8 digits, 0x allowed in front (e.g. 0x00FF), not "
       "'0xZZ'"},
      {"a flag in words", WithItems(init + "\n IsTestRunLed=\"yes\"/>\n"),
       "p.xml:3: IsTestRunLed is a flag, 0 or 1, not 'yes'"},
      {"a colour in hexadecimal", WithStation(baseStation + "115200\" BkRgbColor=\"0xC0C0C0\"/>\n"),
       "p.xml:2: BkRgbColor is a Windows colour value as a decimal number, red + 256 x green + 65536 x blue, "
       "0 for the standard look (0xC0C0C0 is 12632256), not '0xC0C0C0'"},
      {"a colour by name", WithStation(baseStation + "115200\" BkRgbColor=\"grey\"/>\n"),
       "p.xml:2: BkRgbColor is a Windows colour value as a decimal number, red + 256 x green + 65536 x blue, "
       "0 for the standard look (grey, C0C0C0, is 12632256), not 'grey'"},
      {"IsTest in words", WithItems("<Item TestCMD=\"HW@TCH\" IsTest=\"on\"/>\n"),
       "p.xml:3: IsTest is a flag, 0 or 1, not 'on'"},
      {"an item parameter in the wrong case", WithItems("<Item TestCMD=\"HW@TCH\" TimeOut=\"3000\"/>\n"),
       "p.xml:3: unknown parameter 'TimeOut' for HW@TCH: did you mean 'Timeout'? (it reads none of its own)"},
      {"a kind's parameter misspelt", WithItems("<Item TestCMD=\"HW@KBD\" Rows=\"8\" COL=\"8\"/>\n"),
       "p.xml:3: unknown parameter 'Rows' for HW@KBD: did you mean 'ROW'? (it reads ROW, COL, RowMaskVal, "
       "ColMaskVal)"},
      {"a session start flag misspelt", WithItems(init + " IsTestTroch=\"1\"/>\n"),
       "p.xml:3: unknown parameter 'IsTestTroch' for HW@INIT: did you mean 'IsTestTorch'? (it reads KeyPressTime, "
       "IsTestTorch, IsTestMultiLed, IsTestRunLed, IsHaveCharge)"},
      {"a station setting misspelt", WithStation(baseStation + "115200\" BaudRate=\"115200\"/>\n"),
       "p.xml:2: unknown station setting 'BaudRate': did you mean 'Baudrate'?"},
      {"a station setting misspelt, too", WithStation(baseStation + "115200\" TarVar=\"V1\"/>\n"),
       "p.xml:2: unknown station setting 'TarVar': did you mean 'TarVer'?"},
      {"Timeout misspelt on the station", WithStation(baseStation + "115200\" TimeOut=\"5\"/>\n"),
       "p.xml:2: unknown station setting 'TimeOut': did you mean 'Timeout'?"},
      {"a station element misspelt",
       "<TestPlan>\n<Station SerialPort=\"COM5\" Baudrate=\"115200\" TarVer=\"V1\" Window=\"2\" Timeout=\"1\">\n"
       "<Reslts file=\"r.db\"/>\n</Station>\n<Item TestCMD=\"HW@TCH\"/>\n</TestPlan>\n",
       "p.xml:3: unknown element <Reslts> in <Station>: did you mean 'Results'? (it takes Plugin, Results, "
       "Handsets, Port, Simulator, Run)"},
      {"a station element's setting misspelt",
       "<TestPlan>\n<Station SerialPort=\"COM5\" Baudrate=\"115200\" TarVer=\"V1\" Window=\"2\" Timeout=\"1\">\n"
       "<Results fiel=\"r.db\"/>\n</Station>\n<Item TestCMD=\"HW@TCH\"/>\n</TestPlan>\n",
       "p.xml:3: <Results> has no setting 'fiel': did you mean 'file'? (it takes file, line, station)"},
      {"a kind misspelt", WithItems("<Item TestCMD=\"HW@KDB\"/>\n"),
       "p.xml:3: unknown TestCMD 'HW@KDB': did you mean 'HW@KBD'? ('zv-station items' lists them)"},
      {"a kind not near any", WithItems("<Item TestCMD=\"HW@XYZZY\"/>\n"),
       "p.xml:3: unknown TestCMD 'HW@XYZZY' ('zv-station items' lists them)"},
  };
  for (const PlanCase& c : cases) {
    // Plan and error are new for each row, so a message left by one row cannot satisfy the next.
    Plan plan;
    std::string error;
    EXPECT_FALSE(ParsePlan(c.text, "p.xml", ".", plan, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

}  // namespace
}  // namespace zvstation

namespace zvstation {
namespace {

// A kind whose item is not built yet fails every handset: a plan that tests
// it is refused, one that leaves it off (IsTest 0) is taken, and `items`
// marks it.
TEST(PlanValues, AKindNotBuiltYetIsRefusedUnlessItIsOff) {
  const ItemKind* missing = nullptr;
  // The item below gives no parameters, so only a kind that reads none is picked; the last match
  // wins. The pointer is used after the loop, so the kinds must outlive it.
  for (const ItemKind& k : ItemKinds())
    if (!k.built && k.params.empty()) missing = &k;
  // With no such kind there is nothing to refuse, so the test reports itself as skipped instead of
  // passed.
  if (!missing) GTEST_SKIP() << "every kind is built";
  // Left open so that the same item can be closed as it is or given IsTest first.
  const std::string item = std::string("<Item TestCMD=\"") + missing->command + "\"";
  Plan plan;
  std::string error;
  // No IsTest is given here, and the item counts as tested.
  EXPECT_FALSE(ParsePlan(WithItems(item + "/>\n"), "p.xml", ".", plan, error));
  EXPECT_EQ(error, std::string("p.xml:3: ") + missing->command +
                       " is not built yet in this plug-in: every handset would fail it; leave it out, or set "
                       "IsTest=\"0\" on it");
  // Only the flag differs from the refused plan, so it alone decides the outcome.
  EXPECT_TRUE(ParsePlan(WithItems(item + " IsTest=\"0\"/>\n"), "p.xml", ".", plan, error)) << error;
  std::ostringstream listing;
  ListItems(listing);
  EXPECT_NE(listing.str().find(std::string("  ") + missing->command + "  " + missing->display +
                               "  [NOT BUILT YET: the plug-in fails it]"),
            std::string::npos);
  // The other side of the check: a kind that is built must not carry the mark.
  EXPECT_EQ(listing.str().find("  HW@KBD  键盘  [NOT BUILT"), std::string::npos);
}

}  // namespace
}  // namespace zvstation
