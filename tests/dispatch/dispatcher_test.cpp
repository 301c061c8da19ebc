// AT_MMI_TEST through the real export: item parameter blocks through the
// host library, a simulated fixture controller on an in-memory port, the
// virtual clock, the results database and the station's files in a
// temporary folder. The items' handlers are stand-ins that do what each
// scenario needs.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "dispatch/dispatcher.h"
#include "dispatch/item_catalogue.h"
#include "dispatch/item_run.h"
#include "exports/zentravolis.h"
#include "mem_fixture.h"
#include "platform/platform.h"
#include "plenkor.h"
#include "support/item_block.h"
#include "support/plugin_state.h"
#include "support/results_db.h"
#include "support/temp_dir.h"
#include "transport/command_transaction.h"
#include "transport/port_table.h"

namespace {

namespace fs = std::filesystem;
using namespace dispatch;
using namespace kinds;
using zvtest::DbRow;
using zvtest::ItemBlock;
using zvtest::kTextLineEnd;
using zvtest::Messages;
using zvtest::ParamList;
using zvsim::Piece;
using zvtest::ReadBytes;
using zvtest::WriteBytes;
using Texts = std::vector<std::string>;

// Second message of each reported item: a result line is followed by this one, compared as a
// whole, so its length counts.
const std::string kDashes(73, '-');
const char kVersionReply[] = "V1.02.3\r\nOK\r\n";
// Regular expression source, not literal text; the raw string keeps its backslashes. Month, day
// and hour may have one or two digits.
const char kStamp[] = R"(\[\d{4}-\d{1,2}-\d{1,2} \d{1,2}:\d{1,2}:\d{1,2}\]------> )";

// What a stand-in handler does when its command is dispatched.
struct Outcome {
  // The defaults describe a pass without text in no time, which StandIn uses when nothing is
  // queued for a command.
  int result = 0;
  std::string text;
  DWORD takesMs = 0;
  bool leavesPathToHandset = false;
};

// What StandIn saw on entry, held by value: the text in particular is overwritten before the
// handler returns.
struct HandlerCall {
  CTestArgs args;
  bool towardsController;  // RTS on when the handler was entered
  std::string textOnEntry;
};

// The stand-ins are plain functions, so what they do and see lives here.
struct StandIns {
  // StandIn takes one entry from the front per dispatch, so two entries for a command describe its
  // first and second run.
  std::map<std::string, std::deque<Outcome>> outcomes;  // by command, in dispatch order
  std::vector<HandlerCall> calls;
  // The serial number is the part before the first blank, here "SN123", which also names the
  // handset's record file in MmiErrDir.
  std::string serialRecord = "SN123 20240501 PASS";  // what the session start item reads
  std::shared_ptr<plat::MemLine> line;
  int runEnds = 0;
  int runEndResult = 0;
  // Copy of the run as it stood inside the run end procedure, so a test can check it whatever
  // happens to the run afterwards.
  TestRun runAtEnd;
};
// Points at the running test's `stand` member. SetUp sets it before anything is dispatched and
// TearDown clears it; StandIn and StandInRunEnd use it without a null check.
StandIns* standIns = nullptr;

// Serves every item. It records the call first, because the steps below may switch the path and do
// replace the text, then plays the next queued outcome.
TestResult StandIn(ItemContext& context, CTestArgs& args, std::string& text) {
  standIns->calls.push_back({args, standIns->line->RtsOn(), text});
  Outcome o;
  std::deque<Outcome>& queue = standIns->outcomes[args.command];
  // An empty queue leaves the default outcome, so a test queues results just for the items that
  // matter to it.
  if (!queue.empty()) {
    o = queue.front();
    queue.pop_front();
  }
  // Moves the virtual clock, which is how an item gets its elapsed time: 1234 is shown as 1.23S.
  if (o.takesMs) plat::Sleep(o.takesMs);
  if (o.leavesPathToHandset) transport::ComPortSelectHandset(transport::ControllerPort());
  // Only a passing session start fills in the handset. "SN123 20240501 PASS" gives "SN123"; a
  // record starting with a blank gives an empty serial number, and one without blanks is taken
  // whole.
  if (args.command == "HW@INIT" && o.result == TR_OK) {
    context.Handset().serialRecord = standIns->serialRecord;
    context.Handset().serialNumber = standIns->serialRecord.substr(0, standIns->serialRecord.find(' '));
  }
  text = o.text;
  return static_cast<TestResult>(o.result);
}

// Counts the call, keeps a copy of the run and returns what the test chose, so a test can tell
// that the result is passed on unchanged.
int StandInRunEnd() {
  ++standIns->runEnds;
  standIns->runAtEnd = CurrentRun();
  return standIns->runEndResult;
}

// Widths count bytes, not characters. Text that already fills the width is neither cut nor given a
// separating blank, so an overlong column would push the later ones to the right.
std::string Pad(const std::string& text, size_t width) {
  return text + std::string(text.size() < width ? width - text.size() : 0, ' ');
}

// Columns start at bytes 0, 15, 35 and 50. The message is not padded, so an empty one leaves the
// padding of the time column before the line end.
std::string ResultLine(const std::string& name, const std::string& result,
                       const std::string& time, const std::string& message) {
  return Pad(name, 15) + Pad(result, 20) + Pad(time, 15) + message + "\n";
}

class DispatchTest : public zvtest::PluginTest {
 protected:
  // The order matters: the line must be attached before port 5 is opened, and the stand pointer
  // set before a handler can run. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    PluginTest::SetUp();
    dir = std::make_unique<zvtest::TempDir>();
    db = (dir->path() / "results.db").string();
    ASSERT_EQ(PlenkorSetResultsPath(db.c_str()), 0);
    line = fixture.Attach(5);
    ASSERT_EQ(ComPortOpen(5, 115200), 0);
    transport::SetControllerPort(5);
    standIns = &stand;
    stand.line = line;
    PutStandIns();
  }
  // The base class goes first, so whatever it shuts down still finds the handlers' data and the
  // folder; the folder is released last.
  void TearDown() override {
    PluginTest::TearDown();
    standIns = nullptr;
    dir.reset();
  }

  // Fills every slot of the item table. The run end has its own override because HW@DEINIT does
  // not go through a handler.
  void PutStandIns() {
    for (int id = 0; id < kTestCount; ++id) OverrideHandler(id, StandIn);
    OverrideRunEnd(StandInRunEnd);
  }
  // The plug-in as loaded, its controller port open again.
  void Reload() {
    // Handlers are not put back here: callers either send IsTest 0, which dispatches nothing, or
    // go through StartClean. The line stays attached to port 5, so opening the port is enough.
    ResetPluginState();
    ASSERT_EQ(ComPortOpen(5, 115200), 0);
    transport::SetControllerPort(5);
  }
  // The plug-in as loaded, with its set-up done by an untested item.
  void StartClean() {
    // Clears calls, messages and written bytes after the set-up, so a test counts just its own.
    // Outcomes still queued and the chosen serialRecord are kept, so queue outcomes per case and
    // expect them to be used up.
    Reload();
    PutStandIns();
    stand.calls.clear();
    // IsTest 0 ends the call after the set-up. V1.02.0 is accepted for the controller's V1.02.3
    // because they differ only after the last dot.
    ASSERT_EQ(Call(ItemBlock({{"TarVer", "V1.02.0"}, {"Window", "2"}, {"Timeout", "0"},
                              {"IsTest", "0"}})),
              0);
    ASSERT_TRUE(SetupDone());
    messages.texts.clear();
    line->ClearWritten();
  }

  // Runs the real export with the test's own collector as callback data. Which callback receives
  // the messages is settled by the set-up, not by each call.
  int Call(const std::string& block) {
    return AT_MMI_TEST(block.c_str(), &Messages::Collect, &messages);
  }
  // A complete block for window 2. The timeout is text so that cases can pass values such as
  // "2500ms" or "fast".
  static ParamList Item(const std::string& command, const std::string& timeout = "3000") {
    return {{"TarVer", "V1.02.0"}, {"pUI", "0x00A1"},   {"Window", "2"},
            {"BkRgbColor", "255"}, {"Timeout", timeout}, {"IsTest", "1"},
            {"TestCMD", command}};
  }
  // A result of 0 does not prove that the handler ran: skipped items return 0 too. Check
  // CalledCommands for that.
  int Dispatch(const std::string& command) { return Call(ItemBlock(Item(command))); }
  void Will(const std::string& command, Outcome o) { stand.outcomes[command].push_back(o); }

  // HW@DEINIT does not show up here, since the run end procedure takes the place of its handler;
  // runEnds counts it.
  Texts CalledCommands() const {
    Texts commands;
    for (const HandlerCall& c : stand.calls) commands.push_back(c.args.command);
    return commands;
  }
  // Without a database file there are no uploads, so the answer is an empty list. Rows come oldest
  // first, so back() is the latest upload; tests index column 1 for passed and column 3 for info.
  std::vector<DbRow> ItemRows() const {
    if (!fs::exists(db)) return {};
    return zvtest::QueryResults(db,
                                "SELECT command, passed, elapsed_ms, info, text1, text2, text3, "
                                "flag, window_no FROM item_results ORDER BY id");
  }
  // Fits calls with Window 2, as StartClean and Item send; another window writes to another file
  // name.
  std::string RunLog() const { return ReadBytes("Tolvaren_Window2.log"); }

  std::unique_ptr<zvtest::TempDir> dir;
  std::string db;
  // The controller's next answer to "HW@GETVER": these pieces at their
  // times after the request; none, it stays silent.
  void VersionReply(const std::vector<Piece>& reply) {
    fixture.sim().Script(zvsim::Path::Controller, "HW@GETVER",
                         {reply.empty() ? zvsim::Verdict::Silent() : zvsim::Verdict::Pieces(reply)});
  }
  // Static because the fixture member is initialised from it while the test object is still being
  // built.
  static zvsim::Profile ControllerProfile() {
    zvsim::Profile p;
    p.controllerVersion = "V1.02.3";  // its own answer: kVersionReply
    p.answerDelayMs = 20;
    // One that lets the set-up's line-clearing "INVALID_CMD" go unanswered,
    // so that the set-up waits it out.
    p.Controller("INVALID_CMD", zvsim::Verdict::Silent());
    // A handset that never confirms a serial record write: the real run end
    // cannot finish.
    p.Handset("AT+EGMR=1,5,", zvsim::Verdict::Silent());
    return p;
  }

  zvsim::MemFixture fixture{ControllerProfile()};
  // The controller's side of port 5, shared with StandIn: RtsOn tells which way the path points,
  // Written what the plug-in has sent.
  std::shared_ptr<plat::MemLine> line;
  Messages messages;
  StandIns stand;
};

// ---------------------------------------------------------------- set-up

TEST_F(DispatchTest, SetupChecksTheControllerVersion) {
  const std::string mismatch = "项目版本不匹配!";
  const std::string readFailed = "读控制器版本号失败";
  struct Case {
    const char* name;
    std::vector<Piece> reply;  // to "HW@GETVER"
    const char* target;        // null: "TarVer" missing
    bool passes;
    std::string message;
    // Compared exactly, which the virtual clock allows. A reply with its line end costs 100 ms on
    // top of the probe although it arrives after 20; silence or an unfinished line costs the full
    // 1000 ms.
    DWORD elapsed;
  };
  // "INVALID_CMD" waits out its 500 ms unanswered, and "HW@GETVER" then
  // lets the line settle in case the controller answers it late.
  const DWORD probe = 500 + transport::kSettleQuietMs;
  // Both versions are cut at the last dot and the heads must be equal. V1.02.3 and V1.02.9 share
  // V1.02 and pass; V1.03.0 gives V1.03 and V1.0.2 gives V1.0, so both fail. A version without a
  // dot on either side fails, even if the two are identical.
  const Case cases[] = {
      {"same line", {{"V1.02.3\r\nOK\r\n", 20}}, "V1.02.9", true, "Target Version: V1.02.3", probe + 100},
      {"heads V1", {{"V1.02\r\nOK\r\n", 20}}, "V1.03", true, "Target Version: V1.02", probe + 100},
      {"OK on the version's line", {{"V1.02.3 OK\r\n", 20}}, "V1.02.0", true,
       "Target Version: V1.02.3 OK", probe + 100},
      // A reply is whole at its line end: without one it never passes.
      {"no line end", {{"V1.02.3 OK", 20}}, "V1.02.0", false, readFailed, probe + 1000},
      {"no dot in either", {{"V1\r\nOK\r\n", 20}}, "V1", false, mismatch, probe + 100},
      {"no dot in the target", {{"V1.02.3\r\nOK\r\n", 20}}, "V1", false, mismatch, probe + 100},
      {"other line", {{"V1.02.3\r\nOK\r\n", 20}}, "V2.0", false, mismatch, probe + 100},
      {"other minor", {{"V1.02.3\r\nOK\r\n", 20}}, "V1.03.0", false, mismatch, probe + 100},
      {"shorter head", {{"V1.02.3\r\nOK\r\n", 20}}, "V1.0.2", false, mismatch, probe + 100},
      {"silent controller", {}, "V1.02.0", false, readFailed, probe + 1000},
      {"empty version", {{"\r\nOK\r\n", 20}}, "V1.02.0", false, readFailed, probe + 100},
      {"refused", {{"ERROR\r\n", 20}}, "V1.02.0", false, readFailed, probe + 100},
      {"no target", {{"V1.02.3\r\nOK\r\n", 20}}, nullptr, false,
       "Error to config Target version!", probe + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A passed set-up is not repeated, so each case needs a freshly loaded plug-in.
    Reload();
    plat::Sleep(transport::kSettleQuietMs);  // the case before may have timed out
    VersionReply(c.reply);
    // Points the path at the handset first, so that the RTS check below proves the set-up itself
    // switched to the controller.
    transport::ComPortSelectHandset(5);
    line->ClearWritten();
    messages.texts.clear();
    ParamList params = {{"Timeout", "0"}, {"IsTest", "0"}};
    // A null target leaves the key out of the block altogether, which differs from giving it an
    // empty value.
    if (c.target) params.push_back({"TarVer", c.target});
    DWORD start = plat::GetTickCount();
    EXPECT_EQ(Call(ItemBlock(params)), c.passes ? 0 : -1);
    EXPECT_EQ(plat::GetTickCount() - start, c.elapsed);
    EXPECT_EQ(SetupDone(), c.passes);
    EXPECT_EQ(messages.texts, Texts{c.message});
    // The whole traffic is compared: one request of each kind, with no second try after silence, a
    // refusal or a mismatch.
    EXPECT_EQ(line->Written(), "INVALID_CMD\r\nHW@GETVER\r\n");
    EXPECT_TRUE(line->RtsOn()) << "the set-up talks to the fixture controller";
    EXPECT_EQ(FindCommand("HW@LCM", nullptr), c.passes) << "the maps come with the set-up";
  }
}

TEST_F(DispatchTest, FailedSetupIsRepeatedAndTheFirstPassingCallbackIsKept) {
  // Three collectors show which callback is in use: each call passes its own, and the texts tell
  // where the messages went.
  Messages first, second, third;
  std::string block = ItemBlock({{"TarVer", "V2.0"}, {"Timeout", "0"}, {"IsTest", "1"},
                                 {"TestCMD", "HW@LCM"}});
  EXPECT_EQ(AT_MMI_TEST(block.c_str(), &Messages::Collect, &first), -1);
  EXPECT_EQ(first.texts, Texts{"项目版本不匹配!"});

  // The set-up is tried again, passes this time and goes on to the item in the same call. From
  // here on the second collector is the saved one.
  EXPECT_EQ(AT_MMI_TEST(ItemBlock(Item("HW@LCM")).c_str(), &Messages::Collect, &second), 0);
  EXPECT_EQ(AT_MMI_TEST(ItemBlock(Item("HW@KBD")).c_str(), &Messages::Collect, &third), 0);
  EXPECT_EQ(first.texts.size(), 1u);
  EXPECT_TRUE(third.texts.empty());
  // One version message, then a result line and a dash line for each of the two items: the lines
  // sit at 1 and 3, the dashes at 2 and 4.
  ASSERT_EQ(second.texts.size(), 5u);
  EXPECT_EQ(second.texts[0], "Target Version: V1.02.3");
  EXPECT_EQ(second.texts[1].substr(0, 3), "LCD");
  // Four bytes, because each of the two characters takes two in the plug-in's text.
  EXPECT_EQ(second.texts[3].substr(0, 4), "键盘");
  EXPECT_EQ(fixture.Lines(zvsim::Path::Controller),
            (Texts{"INVALID_CMD", "HW@GETVER", "INVALID_CMD", "HW@GETVER"}))
      << "a passed set-up is not run again";
  EXPECT_EQ(CalledCommands(), (Texts{"HW@LCM", "HW@KBD"}));
}

TEST_F(DispatchTest, SetupFillsTheDialogRequestAndNamesTheRunLog) {
  struct Case {
    const char* name;
    ParamList params;
    const char* parentRef;
    const char* windowName;
    const char* bkColor;
    int window;
    const char* runLog;
    size_t messageCount;  // a refused window name is reported
  };
  // Values are read in the order TarVer, pUI, Window, BkRgbColor, and an absent one repeats its
  // predecessor: with Window alone, pUI becomes "V1.02.0" and BkRgbColor "4". The log name takes
  // the window text as given, such as 3abc, unless it holds a path; then the number at its start
  // is used, and "../w" has none, so 0.
  const Case cases[] = {
      {"all given", {{"pUI", "0x00A1"}, {"Window", "2"}, {"BkRgbColor", "12,34,56"}},
       "0x00A1", "2", "12,34,56", 2, "Tolvaren_Window2.log", 1},
      {"window with letters", {{"pUI", "7"}, {"Window", "3abc"}, {"BkRgbColor", "1"}},
       "7", "3abc", "1", 3, "Tolvaren_Window3abc.log", 1},
      {"a missing value keeps the one read before", {{"Window", "4"}},
       "V1.02.0", "4", "4", 4, "Tolvaren_Window4.log", 1},
      {"window leaving the folder", {{"Window", "1\\..\\..\\x"}},
       "V1.02.0", "1\\..\\..\\x", "1\\..\\..\\x", 1, "Tolvaren_Window1.log", 2},
      {"window with a slash", {{"Window", "../w"}},
       "V1.02.0", "../w", "../w", 0, "Tolvaren_Window0.log", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reload();
    messages.texts.clear();
    ParamList params = {{"TarVer", "V1.02.0"}, {"Timeout", "0"}, {"IsTest", "0"}};
    params.insert(params.end(), c.params.begin(), c.params.end());
    // A refused window name does not fail the set-up; it adds one message after the version
    // message.
    ASSERT_EQ(Call(ItemBlock(params)), 0);
    const DialogRequest& dialog = State().dialog;
    EXPECT_STREQ(dialog.parentRef, c.parentRef);
    EXPECT_STREQ(dialog.windowName, c.windowName);
    EXPECT_STREQ(dialog.bkColor, c.bkColor);
    EXPECT_STREQ(dialog.prompt, "");
    EXPECT_EQ(WindowNumber(), c.window);
    EXPECT_EQ(RunLogFileName(), c.runLog);
    EXPECT_EQ(messages.texts.size(), c.messageCount);
  }
}

// ------------------------------------------------------ per-call checks

TEST_F(DispatchTest, ConfigurationFailuresEndTheCall) {
  struct Case {
    const char* name;
    ParamList params;
    int result;
    Texts messages;
  };
  // The command must match exactly: case and a trailing blank count. IsTest is read as a number,
  // so "yes" means 0, and 0 ends the call with success before the command is looked at, even for
  // HW@DEINIT.
  const Case cases[] = {
      {"no Timeout", {{"IsTest", "1"}, {"TestCMD", "HW@LCM"}}, -1,
       {"Error to config Timeout!\r\n"}},
      {"no IsTest", {{"Timeout", "1"}, {"TestCMD", "HW@LCM"}}, -1,
       {"Error to config IsTest item!\r\n"}},
      {"no TestCMD", {{"Timeout", "1"}, {"IsTest", "1"}}, -1,
       {"Error to config command item!\r\n"}},
      {"lower case", {{"Timeout", "1"}, {"IsTest", "1"}, {"TestCMD", "hw@lcm"}}, -1,
       {"Error to config command item!\r\n"}},
      {"trailing blank", {{"Timeout", "1"}, {"IsTest", "1"}, {"TestCMD", "HW@LCM "}}, -1,
       {"Error to config command item!\r\n"}},
      {"IsTest 0 needs no command", {{"Timeout", "1"}, {"IsTest", "0"}}, 0, {}},
      {"IsTest without digits", {{"Timeout", "1"}, {"IsTest", "yes"}, {"TestCMD", "HW@LCM"}},
       0, {}},
      {"IsTest 0 for the run end", {{"Timeout", "1"}, {"IsTest", "0"}, {"TestCMD", "HW@DEINIT"}},
       0, {}},
  };
  // Once is enough: no case dispatches an item, and with the set-up done the blocks can do without
  // TarVer.
  StartClean();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.texts.clear();
    EXPECT_EQ(Call(ItemBlock(c.params)), c.result);
    EXPECT_EQ(messages.texts, c.messages);
  }
  // Checked after the loop, so these hold for all cases together: no handler, run end, port
  // traffic, upload, failed entry or log file.
  EXPECT_TRUE(stand.calls.empty());
  EXPECT_EQ(stand.runEnds, 0);
  EXPECT_EQ(line->Written(), "") << "nothing reaches the fixture";
  EXPECT_TRUE(ItemRows().empty());
  EXPECT_TRUE(CurrentRun().failed.empty());
  EXPECT_FALSE(fs::exists("Tolvaren_Window2.log"));
}

TEST_F(DispatchTest, PathThatCannotBeSwitchedEndsTheCall) {
  StartClean();
  // Closed after the set-up has passed, so the call gets as far as switching the path and fails
  // there.
  ASSERT_EQ(ComPortClose(5), 0);
  EXPECT_EQ(Dispatch("HW@KBD"), -1);
  EXPECT_EQ(messages.texts, Texts{"Switch serial port failed!\r\n"});
  EXPECT_TRUE(stand.calls.empty());
  // The item was not tried, so it does not count as a failed one.
  EXPECT_TRUE(CurrentRun().failed.empty());
}

TEST_F(DispatchTest, HandlerGetsItsItemOnThePathToTheController) {
  struct Case {
    const char* command;
    const char* timeout;
    int timeoutMs;
    bool subCamera;
  };
  // A timeout is read from its leading digits: "2500ms" gives 2500 and "fast" gives 0. subCamera
  // is set for the two SCMR commands and stays off for HW@CMRAUTO.
  const Case cases[] = {
      {"HW@KBD", "3000", 3000, false},  {"HW@LCM", "2500ms", 2500, false},
      {"HW@SPK", "fast", 0, false},     {"HW@SCMRAUTO", "100", 100, true},
      {"HW@SCMR", "100", 100, true},    {"HW@CMRAUTO", "100", 100, false},
  };
  StartClean();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Leaves HW@MOT as call 0 and the case's own item as call 1.
    stand.calls.clear();
    // The item before left the path towards the handset.
    Will("HW@MOT", {0, "", 0, true});
    ASSERT_EQ(Dispatch("HW@MOT"), 0);
    // Without this the check of towardsController would prove nothing, since the path might have
    // pointed to the controller all along.
    ASSERT_FALSE(line->RtsOn());
    std::string block = ItemBlock(Item(c.command, c.timeout));
    Call(block);
    ASSERT_EQ(stand.calls.size(), 2u);
    const HandlerCall& call = stand.calls[1];
    EXPECT_EQ(call.args.command, c.command);
    EXPECT_EQ(call.args.timeoutMs, c.timeoutMs);
    EXPECT_EQ(call.args.subCamera, c.subCamera);
    EXPECT_EQ(call.args.window, 2);
    // The handler gets the whole parameter block unchanged, so it can read further keys itself.
    EXPECT_EQ(call.args.params, block);
    EXPECT_TRUE(call.towardsController);
    EXPECT_EQ(call.textOnEntry, "");
  }
}

// ------------------------------------------------------------ reporting

TEST_F(DispatchTest, PassingLcmAfter1234ms) {
  StartClean();
  Will("HW@LCM", {0, "", 1234});
  EXPECT_EQ(Dispatch("HW@LCM"), 0);
  // Spelled out instead of built with ResultLine, so it also checks that helper's widths: 3+12
  // bytes for the name, 4+16 for the result, 5+10 for the time.
  const std::string expected = "LCD" + std::string(12, ' ') + "成功" + std::string(16, ' ') +
                               "1.23S" + std::string(10, ' ') + "N/A\n";
  EXPECT_EQ(messages.texts, (Texts{expected, kDashes}));
  EXPECT_FALSE(fs::exists("Tolvaren_Window2.log")) << "a pass is not logged";
  EXPECT_TRUE(CurrentRun().failed.empty());
}

TEST_F(DispatchTest, UploadedRowsAsTheDatabaseHoldsThem) {
  StartClean();
  Will("HW@LCM", {0, "", 1234});
  Will("HW@KBD", {1, "ROW1 COL2", 2500});
  Dispatch("HW@LCM");
  Dispatch("HW@KBD");
  Dispatch("HW@INIT");
  using S = std::optional<std::string>;
  // The command loses its "HW@" and the time is in whole milliseconds, where the screen shows
  // 1.23S. text3 holds no value at all, unlike the empty text1 and text2.
  const std::vector<DbRow> expected = {
      {S("LCM"), S("1"), S("1234"), S("item=LCD|msg=N/A"), S(""), S(""), std::nullopt, S("0"),
       S("2")},
      {S("KBD"), S("0"), S("2500"), S("item=\xBC\xFC\xC5\xCC|msg=ROW1 COL2"), S(""), S(""),
       std::nullopt, S("0"), S("2")},
      {S("INIT"), S("1"), S("0"), S("item=开机初始化|msg=N/A"), S(""), S(""), std::nullopt,
       S("0"), S("2")},
  };
  EXPECT_EQ(ItemRows(), expected);
}

TEST_F(DispatchTest, MessageRules) {
  struct Case {
    const char* command;
    int result;
    const char* text;
    const char* message;  // the line's last column
    const char* resultMessage;
  };
  // HW@CMR shows N/A whatever its handler says, HW@TCH shows its text even on a pass, and the
  // others show theirs only on a failure. An empty failure text stays empty and does not turn into
  // N/A. Codes 25 and -3 read as the unknown error but are returned unchanged.
  const Case cases[] = {
      {"HW@CMR", 0, "photo ok", "N/A", "成功"},
      {"HW@CMR", 9, "no photo", "N/A", "拍照失败"},
      {"HW@TCH", 0, "touch ok", "touch ok", "成功"},
      {"HW@TCH", 1, "corner 3", "corner 3", "失败"},
      {"HW@TCH", 1, "", "", "失败"},
      {"HW@KBD", 0, "ignored", "N/A", "成功"},
      {"HW@KBD", 19, "ROW missing", "ROW missing", "配置文件参数错误"},
      {"HW@SCMR", 9, "no photo", "no photo", "拍照失败"},
      {"HW@SPK", 25, "odd", "odd", "未知错误"},
      {"HW@SPK", -3, "odd", "odd", "未知错误"},
  };
  // One run can serve all cases because none uses codes 3, 4 or 5, two of which would stop it.
  StartClean();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.result));
    messages.texts.clear();
    Will(c.command, {c.result, c.text, 0});
    EXPECT_EQ(Dispatch(c.command), c.result);
    int id = -1;
    ASSERT_TRUE(FindCommand(c.command, &id));
    EXPECT_EQ(messages.texts,
              (Texts{ResultLine(DisplayName(id), c.resultMessage, "0.00S", c.message), kDashes}));
    // Needed before back(), which must not be called on an empty list.
    ASSERT_FALSE(ItemRows().empty());
    EXPECT_EQ(ItemRows().back()[3],
              std::string("item=") + DisplayName(id) + "|msg=" + c.message);
  }
}

// Every result code through a real item: the operator reads its own message
// in the result column (the time column stays where it is), the run log
// holds the same line for a failure, and only code 0 is uploaded as passed.
TEST_F(DispatchTest, EveryResultCodeReachesTheScreenTheLogAndTheUploadWithItsOwnMessage) {
  StartClean();
  // The passing session start writes the serial number banner, so the log already exists when code
  // 0 is looked up in it.
  Will("HW@INIT", {});
  ASSERT_EQ(Dispatch("HW@INIT"), 0);
  std::set<std::string> shown;
  for (int code = 0; code < kResultCount; ++code) {
    SCOPED_TRACE(code);
    messages.texts.clear();
    CurrentRun().linkFailures = 0;  // two lost links in a row would stop the run
    Will("HW@KBD", {code, "why", 0});
    EXPECT_EQ(Dispatch("HW@KBD"), code);
    ASSERT_EQ(messages.texts.size(), 2u);
    // Hides the fixture's port line of the same name for the rest of the loop.
    const std::string& line = messages.texts[0];
    EXPECT_EQ(line, ResultLine("键盘", ResultMessageText(code), "0.00S", code ? "why" : "N/A"));
    ASSERT_GE(line.size(), 40u);
    // The time column starts at 15 + 20 = 35. A result message longer than 20 bytes would push it
    // to the right and fail here.
    EXPECT_EQ(line.substr(35, 5), "0.00S") << "the message fits its column";
    std::string column = line.substr(15, 20);
    // Removes the padding. If the column were all blanks, the search result plus one would wrap to
    // 0 and erase everything, so the next check reports it.
    column.erase(column.find_last_not_of(' ') + 1);
    EXPECT_FALSE(column.empty());
    // insert reports false when an earlier code already had the same text.
    EXPECT_TRUE(shown.insert(column).second) << "read like another code's: " << column;
    // The screen line ends in "\n" and the log uses its own line end, so the last character is
    // swapped. Since each code has its own message, a line logged for an earlier code cannot
    // match.
    const bool logged = RunLog().find(line.substr(0, line.size() - 1) + kTextLineEnd) != std::string::npos;
    EXPECT_EQ(logged, code != 0);
    ASSERT_FALSE(ItemRows().empty());
    EXPECT_EQ(ItemRows().back()[1], code == 0 ? "1" : "0");
  }
  EXPECT_EQ(shown.size(), static_cast<size_t>(kResultCount));
}

TEST_F(DispatchTest, FailingItemGoesToTheRunErrorTextTheLogAndTheFailedList) {
  StartClean();
  Will("HW@INIT", {});
  Will("HW@KBD", {1, "ROW1 COL2", 2500});
  Will("HW@SPK", {2, "", 10});
  ASSERT_EQ(Dispatch("HW@INIT"), 0);
  EXPECT_EQ(Dispatch("HW@KBD"), 1);
  EXPECT_EQ(Dispatch("HW@SPK"), 2);
  // One "name:[seconds]text;" entry per failure, joined in order; 10 ms becomes 0.01S and an empty
  // text leaves nothing before the semicolon. Display names are used here, while the failed list
  // holds commands.
  EXPECT_EQ(CurrentRun().runErrorText, "键盘:[2.50S]ROW1 COL2;Speaker:[0.01S];");
  EXPECT_EQ(CurrentRun().failed, (Texts{"HW@KBD", "HW@SPK"}));

  const std::string kbd = ResultLine("键盘", "失败", "2.50S", "ROW1 COL2");
  const std::string spk = ResultLine("Speaker", "超时", "0.01S", "");
  const std::string banner =
      "<<<<========================= SN: SN123 ====================================";
  std::string e = kTextLineEnd;
  // The banner ends with one line end, and each failure with two, which leaves a blank line after
  // it. The columns are matched loosely as runs of blanks.
  std::string lines = std::string(kStamp) + banner + e + kStamp + "键盘 +失败 +2\\.50S +ROW1 COL2" +
                      e + e + kStamp + "Speaker +超时 +0\\.01S +" + e + e;
  // regex_match must cover the whole log, so any additional entry fails the test.
  EXPECT_TRUE(std::regex_match(RunLog(), std::regex(lines))) << RunLog();
  // The log holds the very line the operator saw.
  EXPECT_NE(RunLog().find(kbd.substr(0, kbd.size() - 1) + e + e), std::string::npos);
  // With no message this line ends in the blanks of the time column, so the log must keep trailing
  // blanks.
  EXPECT_NE(RunLog().find(spk.substr(0, spk.size() - 1) + e + e), std::string::npos);
}

// ------------------------------------------------------ test-run rules

TEST_F(DispatchTest, TwoLinkFailuresStopTheRun) {
  struct Case {
    int code;
    bool counts;  // as a link failure
  };
  // Codes 3, 4 and 5 count as link failures; 1, 2 and 24 are ordinary ones, after which the run
  // goes on.
  const Case cases[] = {{3, true}, {4, true}, {5, true}, {1, false}, {2, false}, {24, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    StartClean();
    Will("HW@KBD", {c.code, "link"});
    Will("HW@SPK", {c.code, "link"});
    Dispatch("HW@INIT");
    EXPECT_EQ(Dispatch("HW@KBD"), c.code);
    EXPECT_EQ(Dispatch("HW@SPK"), c.code);
    messages.texts.clear();
    // The count is compared with a later one, so rows uploaded by earlier cases do not matter.
    size_t rows = ItemRows().size();
    // After two link failures the item returns 0 without being run, shown or uploaded, but the
    // check below finds it in the failed list.
    EXPECT_EQ(Dispatch("HW@LCM"), 0);
    if (c.counts) {
      EXPECT_EQ(CalledCommands(), (Texts{"HW@INIT", "HW@KBD", "HW@SPK"}));
      EXPECT_EQ(CurrentRun().failed, (Texts{"HW@KBD", "HW@SPK", "HW@LCM"}));
      EXPECT_TRUE(messages.texts.empty());
      EXPECT_EQ(ItemRows().size(), rows);
      // The next handset's session start item gives the link a new chance.
      Dispatch("HW@INIT");
      Dispatch("HW@LCM");
      EXPECT_EQ(CalledCommands().back(), "HW@LCM");
      EXPECT_EQ(CurrentRun().linkFailures, 0);
    } else {
      EXPECT_EQ(CalledCommands().back(), "HW@LCM");
      EXPECT_EQ(CurrentRun().failed, (Texts{"HW@KBD", "HW@SPK"}));
    }
  }
}

TEST_F(DispatchTest, PassOnASecondDispatchRemovesOnlyItsOwnEntry) {
  StartClean();
  Will("HW@KBD", {1, "x"});
  Will("HW@KBD", {0, ""});
  Will("HW@SPK", {1, "y"});
  Will("HW@LCM", {1, "z"});
  Will("HW@SPK", {0, ""});
  EXPECT_EQ(Dispatch("HW@KBD"), 1);
  EXPECT_EQ(Dispatch("HW@KBD"), 0);
  // A later pass does not take back an earlier failure: HW@KBD fails, then passes, and is still
  // listed.
  EXPECT_EQ(CurrentRun().failed, Texts{"HW@KBD"});
  Dispatch("HW@SPK");
  Dispatch("HW@LCM");
  EXPECT_EQ(Dispatch("HW@SPK"), 0);
  // Entries stand in the order of failure, and the second, passing HW@SPK leaves all three in
  // place.
  EXPECT_EQ(CurrentRun().failed, (Texts{"HW@KBD", "HW@SPK", "HW@LCM"}));
}

TEST_F(DispatchTest, RetestOnlyWhatTheRecordHolds) {
  fs::create_directory("MmiErrDir");
  // The record must be there before HW@INIT is dispatched, because that is when it is read. It is
  // named after the serial number and lists one command per line.
  WriteBytes(fs::path("MmiErrDir") / "SN123", "HW@KBD\r\nHW@SPK\r\n");
  StartClean();
  // Unlike any handler result in this test, so the 7 returned for HW@DEINIT must come from the run
  // end procedure.
  stand.runEndResult = 7;
  Will("HW@KBD", {1, "still bad"});
  ASSERT_EQ(Dispatch("HW@INIT"), 0);
  EXPECT_TRUE(CurrentRun().retestMode);
  EXPECT_EQ(CurrentRun().recordPath, "MmiErrDir\\SN123");
  EXPECT_EQ(CurrentRun().retest, (Texts{"HW@KBD", "HW@SPK"}));

  struct Step {
    const char* command;
    int result;
  };
  // HW@LCM, HW@TCH and HW@MIC are not in the record and return 0 untested. HW@KBD and HW@SPK run
  // once each and are then off the list, so the second HW@KBD is skipped as well.
  const Step steps[] = {{"HW@LCM", 0}, {"HW@KBD", 1}, {"HW@TCH", 0}, {"HW@SPK", 0},
                        {"HW@MIC", 0}, {"HW@KBD", 0}, {"HW@DEINIT", 7}};
  for (const Step& s : steps) EXPECT_EQ(Dispatch(s.command), s.result) << s.command;
  EXPECT_EQ(CalledCommands(), (Texts{"HW@INIT", "HW@KBD", "HW@SPK"}));
  EXPECT_EQ(ItemRows().size(), 3u) << "untested items are not uploaded";
  EXPECT_EQ(messages.texts.size(), 6u) << "three result lines and their dash lines";
  EXPECT_EQ(stand.runEnds, 1);
  // Skipped items are not added here, in contrast to those passed over after two link failures.
  EXPECT_EQ(stand.runAtEnd.failed, Texts{"HW@KBD"});
  EXPECT_TRUE(stand.runAtEnd.retest.empty());
  EXPECT_EQ(stand.runAtEnd.runErrorText, "键盘:[0.00S]still bad;");
}

TEST_F(DispatchTest, RecordTheRetestCannotFollowMeansAFullTest) {
  struct Case {
    const char* name;
    const char* record;  // null: no record file
    bool retestMode;
    Texts retest;
  };
  // A single unusable name discards the whole record: HW@KBD, HW@INIT, HW@SPK gives an empty list,
  // not the two that could be retested. Names are not trimmed, and lines may end in "\r\n" or a
  // bare "\n".
  const Case cases[] = {
      {"session start first", "HW@INIT\r\nHW@KBD\r\n", false, {}},
      {"session start between", "HW@KBD\r\nHW@INIT\r\nHW@SPK\r\n", false, {}},
      {"only the session start", "HW@INIT\r\n", false, {}},
      {"run end", "HW@KBD\r\nHW@DEINIT\r\n", false, {}},
      {"a typo", "HW@KDB\r\n", false, {}},
      {"blanks around", " HW@KBD\r\n", false, {}},
      // Blank lines name nothing: they are skipped.
      {"a blank line after", "HW@KBD\r\n\r\n", true, {"HW@KBD"}},
      {"a blank first line", "\nHW@KBD\nHW@SPK\n", true, {"HW@KBD", "HW@SPK"}},
      {"only blank lines", "\r\n\r\n", false, {}},
      {"empty record", "", false, {}},
      {"no record", nullptr, false, {}},
  };
  fs::create_directory("MmiErrDir");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise the record of the case before would still be there for "no record".
    fs::remove(fs::path("MmiErrDir") / "SN123");
    if (c.record) WriteBytes(fs::path("MmiErrDir") / "SN123", c.record);
    StartClean();
    ASSERT_EQ(Dispatch("HW@INIT"), 0);
    EXPECT_EQ(CurrentRun().retestMode, c.retestMode);
    EXPECT_EQ(CurrentRun().retest, c.retest);
    Dispatch("HW@LCM");
    // HW@LCM is in none of the records, so it runs in a full test; in a retest it is skipped and
    // HW@INIT stays the last call.
    EXPECT_EQ(CalledCommands().back(), c.retestMode ? "HW@INIT" : "HW@LCM");
  }
}

TEST_F(DispatchTest, SerialNumberThatWouldLeaveTheRecordFolderNamesNoRecord) {
  fs::create_directory("MmiErrDir");
  WriteBytes(fs::path("MmiErrDir") / "SN123", "HW@KBD\r\n");
  WriteBytes("evil", "HW@KBD\r\n");  // beside MmiErrDir: must never be read
  const char* const serials[] = {"..\\evil", "../evil", ""};
  for (const char* serial : serials) {
    SCOPED_TRACE(serial);
    StartClean();
    // A good serial number comes first, so that a record path left over from it would be noticed
    // after the second session start.
    stand.serialRecord = "SN123 first handset";
    ASSERT_EQ(Dispatch("HW@INIT"), 0);
    EXPECT_EQ(CurrentRun().recordPath, "MmiErrDir\\SN123");
    // The next handset has a serial number no file may be named after.
    stand.serialRecord = std::string(serial) + " next";
    // Cleared by hand because the first session start has loaded SN123's record; what is checked
    // below then comes from the second one.
    CurrentRun().retest.clear();
    CurrentRun().retestMode = false;
    messages.texts.clear();
    ASSERT_EQ(Dispatch("HW@INIT"), 0);
    EXPECT_EQ(CurrentRun().recordPath, "") << "not the earlier handset's record either";
    EXPECT_FALSE(CurrentRun().retestMode);
    // The result line and dash line of HW@INIT, then the notice. The item itself still passes.
    ASSERT_EQ(messages.texts.size(), 3u);
    EXPECT_EQ(messages.texts[2], "Error record skipped: SN is not a valid file name!\r\n");
    EXPECT_NE(RunLog().find("Error record skipped"), std::string::npos);
    // Neither record names HW@LCM, so its handler running shows that no retest is in force.
    Dispatch("HW@LCM");
    EXPECT_EQ(CalledCommands().back(), "HW@LCM");
  }
  EXPECT_EQ(ReadBytes("evil"), "HW@KBD\r\n");
}

// ESC and BEL from a handset's serial number or an item's device text never
// reach the run log raw: a terminal showing the log is not steered by them.
TEST_F(DispatchTest, RunLogHoldsNoControlByteOfADevice) {
  StartClean();
  stand.serialRecord = "SN\x1B[2J\x07 20240501";
  ASSERT_EQ(Dispatch("HW@INIT"), 0);
  // The text also carries a line break followed by something that looks like an entry of its own.
  // Escaped, it stays within the item's line.
  Will("HW@KBD", {1, "row 2\x1B]0;PASS\x07\r\n[station] run 1: PASS"});
  Dispatch("HW@KBD");
  const std::string log = RunLog();
  EXPECT_NE(log.find("SN: SN\\x1B[2J\\x07 ="), std::string::npos) << log;
  EXPECT_NE(log.find("row 2\\x1B]0;PASS\\x07\\r\\n[station] run 1: PASS"), std::string::npos) << log;
  for (size_t i = 0; i < log.size(); ++i) {
    // Without the cast, bytes from 0x80 up, as in the Chinese names, could be negative and be
    // taken for control bytes.
    const unsigned char c = static_cast<unsigned char>(log[i]);
    EXPECT_TRUE(c >= 0x20 || c == '\n' || c == '\r') << "control byte " << int(c) << " at " << i;
  }
}

TEST_F(DispatchTest, SessionStartItemGoesThroughTheFailedListLikeAnyItem) {
  fs::create_directory("MmiErrDir");
  // A usable record is in place, so retestMode staying false shows that a failed session start
  // does not read it.
  WriteBytes(fs::path("MmiErrDir") / "SN123", "HW@KBD\r\n");
  StartClean();
  Will("HW@INIT", {14, "", 300});
  // Moves the clock away from the set-up, so an earlier start time could not pass for the right
  // one. The handler's 300 ms likewise tell entry from end.
  plat::Sleep(5000);
  DWORD before = plat::GetTickCount();
  EXPECT_EQ(Dispatch("HW@INIT"), 14);
  EXPECT_EQ(CurrentRun().runStart, before) << "taken when the item is dispatched";
  EXPECT_EQ(CurrentRun().failed, Texts{"HW@INIT"});
  EXPECT_EQ(CurrentRun().runErrorText, "开机初始化:[0.30S];");
  EXPECT_EQ(CurrentRun().recordPath, "");
  EXPECT_FALSE(CurrentRun().retestMode) << "the record is read only after a pass";
  EXPECT_EQ(RunLog().find("SN:"), std::string::npos) << "no banner without a pass";

  // The next pass starts the run afresh but keeps the failed list.
  ASSERT_EQ(Dispatch("HW@INIT"), 0);
  EXPECT_EQ(CurrentRun().failed, Texts{"HW@INIT"});
  EXPECT_EQ(CurrentRun().runErrorText, "");
  EXPECT_TRUE(CurrentRun().retestMode);
}

TEST_F(DispatchTest, RunEndItemRunsTheRunEndProcedureInsteadOfAHandler) {
  StartClean();
  // Differs from the 0 of a skipped or passing item, so the returned value shows that the
  // procedure's own result is passed on.
  stand.runEndResult = -1;
  Will("HW@KBD", {1, "x"});
  Dispatch("HW@INIT");
  Dispatch("HW@KBD");
  messages.texts.clear();
  size_t rows = ItemRows().size();
  EXPECT_EQ(Dispatch("HW@DEINIT"), -1);
  EXPECT_EQ(stand.runEnds, 1);
  EXPECT_EQ(stand.runAtEnd.failed, Texts{"HW@KBD"});
  // HW@DEINIT is absent although StandIn fills every slot of the table.
  EXPECT_EQ(CalledCommands(), (Texts{"HW@INIT", "HW@KBD"}));
  // The run end gets neither a result line nor an uploaded row of its own.
  EXPECT_TRUE(messages.texts.empty());
  EXPECT_EQ(ItemRows().size(), rows);
  EXPECT_TRUE(line->RtsOn());

  // The real procedure: this handset never confirms the serial record
  // write, so the run cannot finish.
  OverrideRunEnd(nullptr);
  EXPECT_EQ(Dispatch("HW@DEINIT"), -1);
  // The messages were cleared before the first HW@DEINIT, which added none, so this one comes from
  // the real procedure.
  EXPECT_EQ(messages.texts, Texts{"写SN失败！"});
}

// --------------------------------------------------------- as shipped

TEST_F(DispatchTest, UnbuiltItemReportsThatItIsNotAvailable) {
  StartClean();
  // Every kind is built; a build without one would put this in its slot.
  OverrideHandler(25, &NotAvailableItem);
  EXPECT_EQ(Dispatch("HW@MAKEIMG"), TR_UNKNOWN);
  EXPECT_EQ(messages.texts,
            (Texts{ResultLine("生成参考照片", "未知错误", "0.00S", "Item not available in this build"),
                   kDashes}));
  ASSERT_EQ(ItemRows().size(), 1u);
  EXPECT_EQ(ItemRows()[0][1], "0");
  // Treated like any other failing item: shown, uploaded as not passed and put in the failed list.
  EXPECT_EQ(CurrentRun().failed, Texts{"HW@MAKEIMG"});
}

TEST_F(DispatchTest, NullCallbackShowsNothingAndChangesNothing) {
  // Without StartClean, the set-up and the item run in this one call, and the passing set-up saves
  // the null callback.
  EXPECT_EQ(AT_MMI_TEST(ItemBlock(Item("HW@KBD")).c_str(), nullptr, nullptr), 0);
  EXPECT_TRUE(SetupDone());
  EXPECT_EQ(CalledCommands(), Texts{"HW@KBD"});
  // A null block fails the call without a crash. The collector passed here is not used, because
  // the set-up has already passed.
  EXPECT_EQ(AT_MMI_TEST(nullptr, &Messages::Collect, &messages), -1);
  EXPECT_TRUE(messages.texts.empty()) << "the saved callback is the null one";
  // The one row belongs to HW@KBD: uploading works without a callback, and the null block adds
  // nothing.
  EXPECT_EQ(ItemRows().size(), 1u);
}

}  // namespace
