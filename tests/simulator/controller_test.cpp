// The fixture controller: its own answers, the configured verdicts with their
// exact bytes and timing, and its checks of the requests it is sent.
#include <gtest/gtest.h>

#include "fixture/session_auth.h"
#include "sim_station.h"

namespace {

using transport::AT_ERROR;
using transport::AT_OK;
using transport::AT_TIMEOUT;
using zvsim::Profile;
using zvsim::Verdict;
using zvtest::Sent;

const char kKeypad[] = "HW@KBD /ROW 8 /COL 8";

class ControllerTest : public zvtest::SimStationTest {};

struct VerdictCase {
  const char* name;
  zvsim::Verdicts verdicts;  // for "HW@KBD"; none: the controller's own answer
  int outcome;
  const char* reply;  // "untouched" after a time-out
  DWORD elapsed;      // the station's time limit is 2000 ms
};

TEST_F(ControllerTest, VerdictsGiveTheirBytesAtTheirTime) {
  const VerdictCase cases[] = {
      {"own answer", {}, AT_OK, "OK\r\n", 100},
      {"pass with a text", {Verdict::Pass("X=12 Y=40")}, AT_OK, "OK \"X=12 Y=40\"\r\n", 100},
      {"failed lines", {Verdict::Fail(1, 0x00010002, "ROW1 COL0")}, AT_ERROR,
       "ERROR NO.010800010002 \"ROW1 COL0\"\r\n", 100},
      {"status only", {Verdict::Fail(4)}, AT_ERROR, "ERROR NO.0400\r\n", 100},
      {"value as given", {Verdict::FailValue(1, "000F", "x")}, AT_ERROR, "ERROR NO.0104000F \"x\"\r\n",
       100},
      {"silent", {Verdict::Silent()}, AT_TIMEOUT, "untouched", 2000},
      {"late pass", {Verdict::Pass().Delay(250)}, AT_OK, "OK\r\n", 300},
      {"failure in the last poll", {Verdict::Fail(5).Delay(1950)}, AT_ERROR, "ERROR NO.0500\r\n", 2000},
      {"too late", {Verdict::Pass().Delay(2001)}, AT_TIMEOUT, "untouched", 2000},
      {"raw bytes", {Verdict::Raw("\"v\"\r\nK\r\n")}, AT_OK, "\"v\"\r\nK\r\n", 100},
      {"in pieces", {Verdict::Pieces({{"\"v\"\r\n", 0}, {"O", 150}, {"K\r\n", 250}}).Delay(10)},
       AT_OK, "\"v\"\r\nOK\r\n", 300},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    if (!c.verdicts.empty()) p.Controller("HW@KBD", c.verdicts);
    Start(p);
    Sent s = Send(kKeypad, 2000);
    EXPECT_EQ(s.outcome, c.outcome);
    EXPECT_EQ(s.reply, c.reply);
    EXPECT_EQ(s.elapsed, c.elapsed);
    EXPECT_EQ(fixture->line()->Written(), std::string(kKeypad) + "\r\n");
    zvtest::ResetPlugin();
  }
}

TEST_F(ControllerTest, VerdictsAreUsedInOrderThenTheOwnAnswer) {
  Profile p;
  p.Controller("HW@MIC", {Verdict::Fail(1, 0, "MIC LOW").Times(2), Verdict::Silent().Times(1),
                          Verdict::Pass("GOOD").Times(1)});
  p.Controller("HW@FM", Verdict::Fail(2));  // without a count: every time
  Start(p);
  EXPECT_EQ(Send("HW@MIC").reply, "ERROR NO.0100 \"MIC LOW\"\r\n");
  EXPECT_EQ(Send("HW@MIC").reply, "ERROR NO.0100 \"MIC LOW\"\r\n");
  EXPECT_EQ(Send("HW@MIC").outcome, AT_TIMEOUT);
  EXPECT_EQ(Send("HW@MIC").reply, "OK \"GOOD\"\r\n");
  EXPECT_EQ(Send("HW@MIC").reply, "OK\r\n");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Send("HW@FM").reply, "ERROR NO.0200\r\n");
}

// A test scripts replies while the fixture runs: they come before the
// profile's verdicts, one request each, and a new script replaces what is
// left of the old one.
TEST_F(ControllerTest, ScriptedRepliesComeFirstThenTheProfilesVerdicts) {
  Start(Profile().Controller("HW@MIC", Verdict::Fail(2)));
  fixture->sim().Script(zvsim::Path::Controller, "HW@MIC",
                        {Verdict::Raw("OK \"A\"\r\n"), Verdict::Silent(), Verdict::Pass().Times(5)});
  EXPECT_EQ(fixture->sim().Scripted(zvsim::Path::Controller, "HW@MIC"), 3u);
  EXPECT_EQ(Send("HW@MIC").reply, "OK \"A\"\r\n");
  EXPECT_EQ(Send("HW@MIC").outcome, AT_TIMEOUT);
  EXPECT_EQ(Send("HW@MIC").reply, "OK\r\n");
  EXPECT_EQ(fixture->sim().Scripted(zvsim::Path::Controller, "HW@MIC"), 0u);
  EXPECT_EQ(Send("HW@MIC").reply, "ERROR NO.0200\r\n") << "the script's times count once";

  fixture->sim().Script(zvsim::Path::Controller, "HW@FM", {Verdict::Fail(1), Verdict::Fail(3)});
  fixture->sim().Script(zvsim::Path::Controller, "HW@FM", {Verdict::Fail(4)});
  EXPECT_EQ(Send("HW@FM").reply, "ERROR NO.0400\r\n");
  EXPECT_EQ(Send("HW@FM").reply, "OK\r\n") << "then its own answer";
  // Checks of the request still come first: a scripted pass does not make a
  // session start without its field acceptable.
  fixture->sim().Script(zvsim::Path::Controller, "HW@INIT", {Verdict::Pass()});
  EXPECT_EQ(Send("HW@INIT /PWT 800 /TMT 3000").reply, "ERROR NO.0400 \"AUTH FAIL\"\r\n");
  EXPECT_EQ(fixture->sim().Scripted(zvsim::Path::Controller, "HW@INIT"), 1u);
}

// Devices that take their time: every answer leaves the profile's answer
// delay after the request, a verdict's own delay on top.
TEST_F(ControllerTest, AnswerDelayHoldsBackEveryAnswer) {
  Profile p = Profile().Controller("HW@FM", Verdict::Pass().Delay(150));
  p.answerDelayMs = 120;
  Start(p);
  Sent own = Send("HW@MIC", 2000);
  EXPECT_EQ(own.reply, "OK\r\n");
  EXPECT_EQ(own.elapsed, 200u) << "missed by the poll at 100 ms";
  EXPECT_EQ(Send("HW@FM", 2000).elapsed, 300u);
  EXPECT_EQ(Send("HW@NOPE", 2000).elapsed, 200u) << "refusals take their time too";
  std::vector<zvsim::Exchange> log = fixture->sim().Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].reply.delayMs, 120u);
  EXPECT_EQ(log[1].reply.delayMs, 270u);
}

TEST_F(ControllerTest, VersionDeviceIdAndUnknownRequests) {
  Profile p;
  p.controllerVersion = "V2.10.7";
  p.deviceId = "FIX-42";
  Start(p);
  EXPECT_EQ(Send("HW@GETVER").reply, "V2.10.7\r\nOK\r\n");
  EXPECT_EQ(Send("HW@GETID").reply, "OK \"FIX-42\"\r\n");
  Sent invalid = Send("INVALID_CMD", 500);
  EXPECT_EQ(invalid.outcome, AT_ERROR);
  EXPECT_EQ(invalid.reply, "ERROR NO.0400 \"INVALID_CMD\"\r\n");
  EXPECT_EQ(Send("HW@NOSUCH /X 1").reply, "ERROR NO.0400 \"INVALID_CMD\"\r\n");
}

std::string InitRequest(const std::string& field, const std::string& tags = " /PWT 300 /TMT 5000") {
  return "HW@INIT " + field + tags;
}

std::string Tampered(std::string field, size_t at) {
  field[at] = field[at] == 'Z' ? 'A' : static_cast<char>(field[at] + 1);
  return field;
}

TEST_F(ControllerTest, SessionStartNeedsTheStationsAuthenticationField) {
  Start();
  const std::string field = fixture::MakeAuthField();
  ASSERT_EQ(field.size(), 32u);
  EXPECT_EQ(Send(InitRequest(field, " /PWT 300 /TMT 5000 /HLD /MCL /RUN /CHG")).reply, "OK\r\n");
  const std::string refused = "ERROR NO.0400 \"AUTH FAIL\"\r\n";
  EXPECT_EQ(Send(InitRequest(Tampered(field, 20))).reply, refused);  // derived half off by one
  EXPECT_EQ(Send(InitRequest(Tampered(field, 3))).reply, refused);   // drawn half changed alone
  EXPECT_EQ(Send(InitRequest(field.substr(0, 31))).reply, refused);
  std::string lower = field;
  lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
  EXPECT_EQ(Send(InitRequest(lower)).reply, refused);
  EXPECT_EQ(Send("HW@INIT /PWT 300 /TMT 5000").reply, refused);
  EXPECT_EQ(Send(InitRequest(field)).reply, "OK\r\n");
}

TEST_F(ControllerTest, AuthenticationCheckCanBeOff) {
  Profile p;
  p.checkAuth = false;
  Start(p);
  EXPECT_EQ(Send(InitRequest(std::string(32, 'A'))).reply, "OK\r\n");
  EXPECT_EQ(Send("HW@INIT /PWT 300 /TMT 5000").reply, "OK\r\n");
}

TEST_F(ControllerTest, RefusesSessionStartsBeforeAccepting) {
  Start(Profile().RefuseInit(2));
  const std::string field = fixture::MakeAuthField();
  EXPECT_EQ(Send(InitRequest(field)).reply, "ERROR NO.0100\r\n");
  // A request turned away for its field does not use up a refusal.
  EXPECT_EQ(Send(InitRequest(Tampered(field, 31))).reply, "ERROR NO.0400 \"AUTH FAIL\"\r\n");
  EXPECT_EQ(Send(InitRequest(field)).reply, "ERROR NO.0100\r\n");
  EXPECT_EQ(Send(InitRequest(field)).reply, "OK\r\n");
  EXPECT_EQ(Send(InitRequest(field)).reply, "OK\r\n");
}

TEST(ControllerTags, MalformedRequestsAreTurnedAway) {
  const std::string field = fixture::MakeAuthField();
  const struct {
    std::string line;
    bool accepted;
  } cases[] = {
      {"HW@KBD /ROW 8 /COL 8", true},
      {"HW@KBD /ROW 8 /COL 8 /RMK FF /CMK 0F", true},
      {"HW@KBD /ROW 8 /COL 8 /CMK 0F", true},
      {"HW@KBD /COL 8 /ROW 8", false},  // out of order
      {"HW@KBD /ROW 8", false},         // a required tag missing
      {"HW@KBD /ROW 8 /COL 8 /XYZ 1", false},
      {"HW@KBD /ROW 8 /ROW 8 /COL 8", false},
      {"HW@KBD ROW 8 COL 8", false},
      {"HW@LCM /MONO /FUN 3", true},
      {"HW@LCM /FUN", true},  // the station sends an empty pin setting as a bare tag
      {"HW@LCM /MONO", false},
      {"HW@SPK /SP1 /SP3", true},
      {"HW@SPK", true},
      {"HW@SPK /SP1 1", false},  // a flag carries no value
      {"HW@MOT /LDO", true},
      {"HW@EARPHONE", true},
      {"HW@SKEY /NUM 3 /TIM 5000", true},
      {"HW@BLTEX /PIN 3 /ERF 2.8", true},
      {"HW@BLT", false},
      {"HW@MIC /X", false},
      {InitRequest(field, " /PWT 300 /TMT 5000 /HLD /MCL /RUN /CHG"), true},
      {InitRequest(field, " /PWT 300 /TMT 5000 /CHG"), true},
      {InitRequest(field, " /PWT 300 /TMT 5s"), false},
      {InitRequest(field, " /TMT 5000 /PWT 300"), false},
      {InitRequest(field, " /PWT 300 /TMT 5000 /MCL /HLD"), false},
      {InitRequest(field, " /PWT 300 /TMT 5000 /HLD /HLD"), false},
      {InitRequest(field, " /PWT 300"), false},
      {InitRequest(field, ""), false},
  };
  zvsim::Simulator sim;
  for (const auto& c : cases) {
    zvsim::Reply r = sim.Handle(c.line, zvsim::Path::Controller, 0);
    EXPECT_EQ(r.bytes, c.accepted ? "OK\r\n" : "ERROR NO.0500 \"BAD PARAM\"\r\n") << c.line;
  }
  Profile lax;
  lax.checkTags = false;
  zvsim::Simulator laxSim(lax);
  EXPECT_EQ(laxSim.Handle("HW@KBD /COL 8", zvsim::Path::Controller, 0).bytes, "OK\r\n");
  EXPECT_TRUE(laxSim.Handle("", zvsim::Path::Controller, 0).silent);
}

}  // namespace

namespace {

// A device owes every request its answer: a late one still comes after the
// next request, in its own time, as a real controller's does.
TEST_F(ControllerTest, AnswersOwedComeAfterTheNextRequest) {
  Start(Profile()
            .Controller("HW@KLTON", Verdict::Pass().Delay(1300))
            .Controller("HW@KLTOFF", Verdict::Pass("off")));
  fixture->OnWrite(*fixture->line(), "HW@KLTON\r\n");
  plat::Sleep(200);
  fixture->OnWrite(*fixture->line(), "HW@KLTOFF\r\n");
  plat::Sleep(1300);
  transport::BorrowedPort port(transport::TableHandle(zvtest::kSimPort));
  char buf[64] = {0};
  const DWORD n = port.Read(buf, sizeof buf - 1);
  EXPECT_EQ(std::string(buf, n), "OK \"off\"\r\nOK\r\n");
}

}  // namespace
