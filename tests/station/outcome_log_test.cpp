// The station's side of the outcome records and of the session's account:
// a record is read only in the layout the station knows, a field never past
// its array; the summary counts handsets by their last run.
#include <gtest/gtest.h>

#include <cstring>

#include "outcome_log.h"
#include "runner.h"
#include "session_summary.h"

namespace zvstation {
namespace {

// Zeroing first leaves each field not set here as 0 or an empty string, and ends the copied
// strings with a NUL. Tests start from this valid record and change just what they examine.
ZvOutcome Record() {
  ZvOutcome r;
  std::memset(&r, 0, sizeof r);
  r.size = static_cast<int>(sizeof r);
  r.version = ZV_OUTCOME_VERSION;
  r.stage = ZV_STAGE_RESULT;
  r.code = ZV_RESULT_AT_FAIL;
  std::strcpy(r.command, "HW@SIM");
  std::strcpy(r.serial, "ZV00000001");
  return r;
}

// A record needs a known version and at least that version's size: the current layout or version
// 1, each refused when 4 bytes short. A longer size is accepted, but the extra 64 bytes are only
// claimed. The buffer behind them is still one ZvOutcome, so copying by the claimed size would
// read past its end.
TEST(OutcomeLog, ARecordIsReadOnlyInTheLayoutTheStationKnows) {
  struct Case {
    const char* what;
    int version, size;
    bool read;
  } cases[] = {
      {"this layout", ZV_OUTCOME_VERSION, static_cast<int>(sizeof(ZvOutcome)), true},
      {"a later layout, longer", ZV_OUTCOME_VERSION, static_cast<int>(sizeof(ZvOutcome)) + 64, true},
      {"another version", ZV_OUTCOME_VERSION + 1, static_cast<int>(sizeof(ZvOutcome)), false},
      {"a shorter record", ZV_OUTCOME_VERSION, static_cast<int>(sizeof(ZvOutcome)) - 4, false},
      {"an older plug-in's record", 1, ZV_OUTCOME_V1_SIZE, true},
      {"an older plug-in's record, cut short", 1, ZV_OUTCOME_V1_SIZE - 4, false},
      {"no version", 0, static_cast<int>(sizeof(ZvOutcome)), false},
  };
  for (const Case& c : cases) {
    OutcomeLog log;
    int heard = 0;
    // The callback must fire exactly for the records that are kept, so the two counts below are
    // the same for each row.
    log.onRecord = [&heard](const ItemRecord&) { ++heard; };
    ZvOutcome r = Record();
    r.version = c.version;
    r.size = c.size;
    OutcomeLog::OnOutcome(&log, &r);
    EXPECT_EQ(log.Take().size(), c.read ? 1u : 0u) << c.what;
    EXPECT_EQ(heard, c.read ? 1 : 0) << c.what;
  }
  // There is no expectation here: the call passes by returning, so both pointers have to be
  // checked before use.
  OutcomeLog::OnOutcome(nullptr, nullptr);  // nothing to read, nowhere to put it
}

// The full name array has no end mark, so its reader must be bounded by ZV_OUTCOME_NAME_SIZE or it
// would run into the bytes that follow. The short fields stop at their NUL instead.
TEST(OutcomeLog, FieldsStopAtTheirNulOrTheirArray) {
  OutcomeLog log;
  ZvOutcome r = Record();
  std::memset(r.name, 'n', sizeof r.name);  // no NUL: the field is its whole array
  OutcomeLog::OnOutcome(&log, &r);
  std::vector<ItemRecord> got = log.Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].command, "HW@SIM");
  EXPECT_EQ(got[0].name, std::string(ZV_OUTCOME_NAME_SIZE, 'n'));
  EXPECT_EQ(got[0].serial, "ZV00000001");
  EXPECT_TRUE(got[0].ShowsResult());
  EXPECT_TRUE(got[0].PortSuspect());
  // Take hands the records over and leaves the log empty, so a second call returns nothing.
  EXPECT_TRUE(log.Take().empty());
}

// Both passes read the same filled structure; only the version and size differ. The evidence bytes
// are therefore present in the version 1 pass too, and its empty fields show that the reader goes
// by the declared layout, not by what memory holds.
TEST(OutcomeLog, TheEvidenceIsReadFromRecordsThatHoldIt) {
  ZvOutcome r = Record();
  r.reply_verdict = ZV_REPLY_FAILED;
  r.answer = 2;
  std::strcpy(r.request, "AT^EKLT=7#");
  std::strcpy(r.reply, "+CME ERROR: 10");
  std::strcpy(r.question, "lit?");
  std::strcpy(r.picture, "/img/ZV1");
  std::memset(r.reply, 'r', sizeof r.reply);  // no NUL: the field is its whole array
  for (int version : {ZV_OUTCOME_VERSION, 1}) {
    SCOPED_TRACE(version);
    OutcomeLog log;
    r.version = version;
    r.size = version == 1 ? ZV_OUTCOME_V1_SIZE : static_cast<int>(sizeof r);
    OutcomeLog::OnOutcome(&log, &r);
    std::vector<ItemRecord> got = log.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].serial, "ZV00000001");
    if (version == 1) {  // an older plug-in's record ends before the evidence
      EXPECT_EQ(got[0].replyVerdict, ZV_REPLY_NONE);
      EXPECT_EQ(got[0].answer, 0);
      EXPECT_EQ(got[0].EvidenceText(), "");
      continue;
    }
    EXPECT_EQ(got[0].request, "AT^EKLT=7#");
    EXPECT_EQ(got[0].reply, std::string(ZV_OUTCOME_REPLY_SIZE, 'r'));
    // The text joins request, operator answer and picture with semicolons, and the stored answer 2
    // is spelled out as no.
    EXPECT_EQ(got[0].EvidenceText(), "request AT^EKLT=7# failed, reply \"" + std::string(ZV_OUTCOME_REPLY_SIZE, 'r') +
                                         "\"; operator answered 2 (no) to \"lit?\"; picture /img/ZV1");
  }
}

TEST(SessionSummary, HandsetsCountByTheirLastRunAndStoppedRunsByThemselves) {
  // The key says which handset a run belongs to: two runs with the same key are a test and its
  // retest.
  auto run = [](const char* key, bool passed, bool stopped = false) {
    HandsetOutcome o;
    o.tested = true;
    o.key = key;
    o.passed = passed;
    o.stopped = stopped;
    return o;
  };
  // In the third row A fails and then passes, so three runs make two handsets, both passed, one on
  // its retest. In the last row B's stopped run leaves both counts, giving 1 run of 1 handset, yet
  // it still decides the exit status. An empty session exits as failed.
  struct Case {
    std::vector<HandsetOutcome> runs;
    const char* verdict;
    int status;
  } cases[] = {
      {{}, "0 runs of 0 handsets, no handset was tested", kExitFailed},
      {{run("A", true)}, "1 run of 1 handset, the handset passed", kExitPassed},
      {{run("A", false), run("A", true), run("B", true)},
       "3 runs of 2 handsets, every handset passed (1 on its retest)", kExitPassed},
      {{run("A", true), run("B", false)}, "2 runs of 2 handsets, 1 of 2 handsets failed", kExitFailed},
      {{run("A", true), run("B", false, true)}, "1 run of 1 handset, the handset passed (1 run stopped, not counted)",
       kExitStopped},
  };
  for (const Case& c : cases) {
    SessionSummary summary;
    for (const HandsetOutcome& o : c.runs) summary.Add(o);
    const std::string text = summary.Text(RunFigures(), false);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check;
    // the figures after the verdict are left open.
    EXPECT_EQ(text.rfind(std::string("summary: ") + c.verdict + ". ", 0), 0u) << text;
    EXPECT_EQ(summary.ExitStatus(), c.status) << c.verdict;
  }
  SessionSummary summary;
  // A key becomes a retest once a failed run with it has been added; asking about an unknown key
  // is allowed.
  EXPECT_FALSE(summary.IsRetest("A"));
  summary.Add(run("A", false));
  EXPECT_TRUE(summary.IsRetest("A"));
}

}  // namespace
}  // namespace zvstation
