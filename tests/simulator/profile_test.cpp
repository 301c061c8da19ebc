// Profiles read from text: what each line sets, and the errors a station
// operator sees for a broken file.
#include <gtest/gtest.h>

#include "kinds/kind_table.h"
#include "sim_profile.h"
#include "support/temp_dir.h"

namespace {

using zvsim::Profile;
using zvsim::Verdict;
using Kind = zvsim::Verdict::Kind;

// The text mixes CRLF and LF endings, blank lines, a whole-line and a trailing comment, and quoted
// and bare words. Doubled backslashes leave the escapes for the parser to decode: \\x0d reaches it
// as the four characters \x0d. Two tests read this text, so a changed value must be changed in
// their checks too.
const char kFile[] =
    "# line 4 of the demo fixture\r\n"
    "version = V1.02.3\r\n"
    "device-id = \"FX 07\"\n"
    "serial-record = \"SN0042 \\\"quoted\\\"\\tTAB\"  # trailing comment\n"
    "auth = off\n"
    "tags = on\n"
    "answer-delay = 20\n"
    "\n"
    "fixture HW@KBD = fail 1 00010002 \"ROW1, COL0\" delay 40\n"
    "fixture HW@INIT = fail 1 times 2, silent times 1, pass\n"
    "fixture HW@TCH = pass \"X=1\"\n"
    "handset \"AT+EGMR=0, 5\" = silent times 3\n"
    "handset AT^ESIMT# = raw \"\\r\\nSIM1:1\\x0d\\x0aOK\\r\\n\"\n"
    "handset AT^ESDT# = raw \"TCARD:1 OK\" delay 5 drip 30\n";

// A profile may name exactly the requests the plug-in sends the controller.
TEST(ProfileText, FixtureLinesNameTheKindsRequests) {
  for (const char* word : kinds::kSetupRequests) EXPECT_TRUE(zvsim::IsFixtureRequest(word)) << word;
  for (const kinds::TestKind& k : kinds::kTestKinds) {
    // Checked in both directions: a kind's command is accepted exactly when requests.own is set,
    // so a kind without it must be refused under its own name.
    EXPECT_EQ(zvsim::IsFixtureRequest(k.command), k.requests.own) << k.command;
    for (const char* word : k.requests) EXPECT_TRUE(zvsim::IsFixtureRequest(word)) << word;
  }
  // Fixed by the fixture controller's protocol, whatever the table says.
  for (const char* word : {"HW@KBD", "HW@INIT", "HW@GETID", "HW@KLTON", "HW@KLTOFF"})
    EXPECT_TRUE(zvsim::IsFixtureRequest(word)) << word;
  // Matching is case-sensitive, so HW@kbd is refused though HW@KBD is accepted above.
  for (const char* word : {"HW@SIM", "HW@MUSIC", "HW@DEINIT", "AT+EGMR=0, 5", "HW@kbd"})
    EXPECT_FALSE(zvsim::IsFixtureRequest(word)) << word;
  Profile p;
  std::string error;
  // The parser must apply the same list, so a well-formed line still fails when its request is not
  // on it.
  EXPECT_FALSE(zvsim::ParseProfile("fixture HW@SIM = pass\n", p, error));
}

TEST(ProfileText, EveryLineSetsItsPart) {
  Profile p;
  std::string error;
  // A failed parse has to end the test here, because the at() lookups below would throw on missing
  // keys.
  ASSERT_TRUE(zvsim::ParseProfile(kFile, p, error)) << error;
  EXPECT_EQ(p.controllerVersion, "V1.02.3");
  EXPECT_EQ(p.deviceId, "FX 07");
  // The quoted text ends at its unescaped closing quote; the blanks and the comment after it are
  // no part of the record.
  EXPECT_EQ(p.serialRecord, "SN0042 \"quoted\"\tTAB");
  EXPECT_FALSE(p.checkAuth);
  EXPECT_TRUE(p.checkTags);
  EXPECT_EQ(p.answerDelayMs, 20u);

  ASSERT_EQ(p.controller.at("HW@KBD").size(), 1u);
  const Verdict& kbd = p.controller.at("HW@KBD")[0];
  EXPECT_EQ(kbd.kind, Kind::Fail);
  EXPECT_EQ(kbd.code, 1);
  // After the status code, the bare word becomes the value and the quoted text the description.
  // The comma inside the quotes does not start another verdict.
  EXPECT_EQ(kbd.value, "00010002");
  EXPECT_EQ(kbd.text, "ROW1, COL0");
  EXPECT_EQ(kbd.delayMs, 40u);
  EXPECT_EQ(kbd.dripMs, 0u);
  // Zero means that no count was given, and such a verdict answers every request.
  EXPECT_EQ(kbd.times, 0);
  const Verdict& card = p.handset.at("AT^ESDT#")[0];
  EXPECT_EQ(card.raw, "TCARD:1 OK");
  EXPECT_EQ(card.delayMs, 5u);
  EXPECT_EQ(card.dripMs, 30u);

  // Commas split the line into verdicts kept in order: fail covers requests one and two, silent
  // the third, and pass, having no count, the rest.
  const zvsim::Verdicts& init = p.controller.at("HW@INIT");
  ASSERT_EQ(init.size(), 3u);
  EXPECT_EQ(init[0].kind, Kind::Fail);
  EXPECT_EQ(init[0].value, "");
  EXPECT_EQ(init[0].times, 2);
  EXPECT_EQ(init[1].kind, Kind::Silent);
  EXPECT_EQ(init[1].times, 1);
  EXPECT_EQ(init[2].kind, Kind::Pass);
  EXPECT_EQ(init[2].times, 0);
  EXPECT_EQ(p.controller.at("HW@TCH")[0].text, "X=1");

  // The key is stored without the quotes that its blank, '=' and ',' call for in the text, so it
  // equals the query as sent.
  EXPECT_EQ(p.handset.at(zvsim::kSerialQuery)[0].kind, Kind::Silent);
  EXPECT_EQ(p.handset.at(zvsim::kSerialQuery)[0].times, 3);
  // The \r\n and \x0d\x0a spellings decode to the same two bytes.
  EXPECT_EQ(p.handset.at("AT^ESIMT#")[0].raw, "\r\nSIM1:1\r\nOK\r\n");
}

// Parsing lays the text over the profile passed in, so settings and verdicts made in code
// beforehand survive unless a line replaces them.
TEST(ProfileText, WhatTheTextLeavesOutKeepsItsValue) {
  Profile p;
  p.serialRecord = "KEPT";
  p.Controller("HW@FM", Verdict::Silent());
  std::string error;
  ASSERT_TRUE(zvsim::ParseProfile("version = V3.0.1\n", p, error)) << error;
  EXPECT_EQ(p.controllerVersion, "V3.0.1");
  EXPECT_EQ(p.serialRecord, "KEPT");
  EXPECT_EQ(p.controller.count("HW@FM"), 1u);
  EXPECT_TRUE(p.checkAuth);
}

TEST(ProfileText, ErrorsNameTheLineAndTheProblem) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"verison = V1\n",
       "line 1: unknown setting 'verison' (version, device-id, serial-record, auth, tags, sim1, "
       "sim2, tcard, charge-after, bluetooth, answer-delay, drive, folder, file)"},
      {"# c\nversion V1\n", "line 2: expected '=' after 'version'"},
      {"version =\n", "line 1: 'version' needs one word or one quoted text"},
      {"serial-record = SN1 PASS\n",
       "line 1: 'serial-record' takes one word or one quoted text; quote a value with blanks"},
      {"auth = yes\n", "line 1: 'auth' is on or off"},
      {"device-id = \"FX\n", "line 1: quoted text without its closing quote"},
      {"device-id = \"F\\q\"\n", "line 1: unknown escape \\q"},
      {"device-id = \"\\x4\"\n", "line 1: \\x needs two hexadecimal digits"},
      {"\n\nfixture HW@KDB = pass\n", "line 3: 'HW@KDB' is not a fixture request"},
      {"fixture = pass\n",
       "line 1: 'fixture' needs the request it sets (quoted when it holds blanks, '=' or ',')"},
      {"fixture HW@KBD = passs\n", "line 1: unknown verdict 'passs' (pass, fail, silent, raw)"},
      {"fixture HW@KBD =\n", "line 1: expected a verdict (pass, fail, silent, raw)"},
      {"fixture HW@KBD = fail\n", "line 1: 'fail' needs a status code from 0 to 99"},
      {"fixture HW@KBD = fail 100\n", "line 1: 'fail' needs a status code from 0 to 99"},
      {"fixture HW@KBD = fail 1 0F \"t\" extra\n", "line 1: unexpected 'extra' after a verdict"},
      {"fixture HW@KBD = pass delay\n", "line 1: 'delay' needs milliseconds, 0 to 3600000"},
      {"fixture HW@KBD = pass times 0\n", "line 1: 'times' needs a count, 1 to 1000000"},
      {"fixture HW@KBD = raw \"x\" drip\n", "line 1: 'drip' needs milliseconds between bytes, 0 to 60000"},
      {"fixture HW@KBD = raw\n", "line 1: 'raw' needs its reply as a quoted text"},
      {"fixture HW@KBD = pass, fail 1\n",
       "line 1: a verdict without 'times' answers every request, so none may follow it"},
      {"fixture HW@KBD = pass\nversion = V1\nfixture HW@KBD = silent\n",
       "line 3: 'fixture HW@KBD' is already set on line 1"},
      {"= V1\n", "line 1: a line starts with a setting name, 'fixture' or 'handset'"},
  };
  for (const auto& c : cases) {
    Profile p;
    p.controllerVersion = "BEFORE";
    std::string error;
    EXPECT_FALSE(zvsim::ParseProfile(c.text, p, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(p.controllerVersion, "BEFORE") << "a failed parse leaves the profile alone";
    EXPECT_TRUE(p.controller.empty());
  }
}

TEST(ProfileFile, IsReadFromDiskWithItsPathInErrors) {
  zvtest::TempDir dir;
  const std::string good = (dir.path() / "good.profile").string();
  const std::string bad = (dir.path() / "bad.profile").string();
  zvtest::WriteBytes(good, kFile);
  zvtest::WriteBytes(bad, "version = V1\nauth = maybe\n");
  Profile p;
  std::string error;
  ASSERT_TRUE(zvsim::LoadProfileFile(good, p, error)) << error;
  EXPECT_EQ(p.deviceId, "FX 07");
  EXPECT_FALSE(zvsim::LoadProfileFile(bad, p, error));
  EXPECT_EQ(error, bad + ": line 2: 'auth' is on or off");
  // Nothing is written under this name, so the error has a path but no line number.
  const std::string missing = (dir.path() / "none.profile").string();
  EXPECT_FALSE(zvsim::LoadProfileFile(missing, p, error));
  EXPECT_EQ(error, missing + ": cannot be read");
}

}  // namespace
