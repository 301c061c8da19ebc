// zv-line's settings from the command line and its config file, and the
// JSON texts the page reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "line_json.h"
#include "line_options.h"

namespace {

// Checks how zv-line's settings are parsed and how its values become JSON text, calling the
// library directly with no server or database. A table row of this type pairs an argument list
// with the start of the refusal expected, an empty text meaning the list must be accepted. The
// later option tests look at the values that end up in the options, from the command line, from a
// config file or from both. The last test leaves the options alone and compares JSON texts
// character by character.
struct Case {
  std::vector<std::string> args;
  std::string error;  // "" when accepted
};

TEST(LineOptions, AcceptOrRefuseWithOneLine) {
  const std::vector<Case> cases = {
      {{"--line-db", "dbname=line"}, ""},
      {{"--line-db=dbname=line", "--listen", "0.0.0.0:9000"}, ""},
      {{"--line-db", "dbname=line", "--listen", "[::1]:9000"}, ""},
      {{}, "no line database: give --line-db"},
      {{"--line-db", "dbname=line", "--listen", "9000"}, "--listen takes HOST:PORT"},
      {{"--line-db", "dbname=line", "--listen", "h:70000"}, "--listen takes HOST:PORT"},
      {{"--line-db", "dbname=line", "--silent-after", "0"}, "--silent-after takes seconds"},
      {{"--line-db", "dbname=line", "--fpy-below", "101"}, "--fpy-below takes a percentage"},
      {{"--line-db", "dbname=line", "--fpy-handsets", "2.5"}, "--fpy-handsets takes a number"},
      {{"--line-db", "dbname=line", "--shifts", "6:00"}, "--shifts takes shift starts"},
      {{"--line-db", "dbname=line", "--shifts", "06:00,25:00"}, "--shifts takes shift starts"},
      {{"--line-db", "dbname=line", "--poll-ms"}, "--poll-ms takes a value"},
      {{"--line-db", "dbname=line", "--colour", "x"}, "unknown setting --colour"},
      {{"--line-db", "dbname=line", "stray"}, "unexpected argument 'stray'"},
      {{"--line-db", "dbname=line", "--config", "/nonexistent/zv-line.conf"}, "cannot read the config file"},
  };
  for (const Case& c : cases) {
    // Options and error are new for each row, so a setting taken from one row cannot make the next
    // one pass.
    zvline::Options o;
    std::string error;
    const bool ok = zvline::ParseOptions(c.args, o, error);
    EXPECT_EQ(ok, c.error.empty()) << c.args.size() << " " << error;
    if (!c.error.empty()) {
      // rfind from position 0 matches only at the start, so a message may go on after the expected
      // words but may not put anything before them.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
  }
}

TEST(LineOptions, DefaultsBindToThisComputerOnly) {
  zvline::Options o;
  std::string error;
  ASSERT_TRUE(zvline::ParseOptions({"--line-db", "dbname=line"}, o, error)) << error;
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_EQ(o.port, 8080);
  // The brackets only keep the address's colons apart from the port's: [::1]:9000 must give the
  // host ::1.
  ASSERT_TRUE(zvline::ParseOptions({"--line-db", "dbname=line", "--listen", "[::1]:9000"}, o, error));
  EXPECT_EQ(o.host, "::1");
}

TEST(LineOptions, TheConfigFileGivesSettingsAndTheCommandLineWins) {
  const std::string path = testing::TempDir() + "zv-line-test.conf";
  {
    // The block closes the stream, which puts the text on disk before ParseOptions opens the file.
    std::ofstream f(path);
    f << "# the line's thresholds\n"
         "line-db = host=lineserver dbname=line user=zv_line\n"
         "silent-after = 15   # seconds\n"
         "fpy-below = 85\n"
         "shifts = 07:00,19:00\n"
         "\n";
  }
  zvline::Options o;
  std::string error;
  ASSERT_TRUE(zvline::ParseOptions({"--config", path, "--silent-after", "5"}, o, error)) << error;
  // The value holds further equals signs, so only the first one on a line may separate name from
  // value.
  EXPECT_EQ(o.lineDb, "host=lineserver dbname=line user=zv_line");
  EXPECT_EQ(o.silentAfterSec, 5);
  EXPECT_EQ(o.fpyBelowPercent, 85);
  EXPECT_EQ(o.shifts, (std::vector<std::string>{"07:00", "19:00"}));
  {
    std::ofstream f(path);
    f << "line-db = dbname=line\nfpy-below 85\n";
  }
  EXPECT_FALSE(zvline::ParseOptions({"--config", path}, o, error));
  EXPECT_EQ(error, path + ":2: expected NAME = VALUE");
  std::remove(path.c_str());
}

TEST(LineOptions, TheHelpNamesEverySettingAndTheyAreAccepted) {
  const std::string help = zvline::HelpText();
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"--listen", "127.0.0.1:9000"}, {"--silent-after", "30"},   {"--fpy-below", "85"},
      {"--fpy-handsets", "10"},       {"--item-rate-factor", "3"}, {"--item-min-failures", "5"},
      {"--usual-hours", "12"},        {"--pareto-hours", "2"},     {"--shifts", "08:00,20:00"},
      {"--poll-ms", "100"}};
  for (const auto& [name, value] : settings) {
    // The two spaces before and the one after make this match the setting's own entry in the help,
    // not a longer name or a mention inside a sentence.
    EXPECT_NE(help.find("  " + name + " "), std::string::npos) << name;
    zvline::Options o;
    std::string error;
    EXPECT_TRUE(zvline::ParseOptions({"--line-db", "dbname=line", name, value}, o, error)) << name << ": " << error;
  }
  for (const char* word : {"--line-db", "--config", "--help", "--version", "~/.pgpass"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST(LineJson, DeviceTextsCannotEndTheStringOrTheScript) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ZV24050001", "\"ZV24050001\""},
      {"<b>MK<i>0001", "\"\\u003cb\\u003eMK\\u003ci\\u003e0001\""},
      {"</script><script>x()", "\"\\u003c/script\\u003e\\u003cscript\\u003ex()\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
      {"键盘", "\"键盘\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(zvline::JsonString(text), json);
  // Zero divided by zero is NaN, which JSON cannot express, so null takes its place.
  EXPECT_EQ(zvline::JsonNumber(0.0 / 0.0), "null");
  EXPECT_EQ(zvline::JsonNumber(62.5), "62.5");
}

}  // namespace
