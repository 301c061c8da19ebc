// The simulated production line behind zv-sim and the embedded simulator:
// each new handset has a serial record of its own, and a handset whose run
// ended failed comes back for its retest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_simulator.h"

namespace zvsim {
namespace {

// The last run of digits in the first word counts up by the ordinal and keeps its width, so
// 00000009 plus 1 gives 00000010. When the width is too small it grows: SN99 becomes SN100. A
// first word without digits gets the ordinal plus one appended, so ABC with ordinal 2 becomes
// ABC3. An empty record stays empty at any ordinal.
TEST(SerialRecords, CountUpInTheirOwnWidth) {
  struct Case {
    const char* base;
    unsigned ordinal;
    const char* record;
  } cases[] = {
      {"ZV00000001 BARCODE", 0, "ZV00000001 BARCODE"},
      {"ZV00000001 BARCODE", 1, "ZV00000002 BARCODE"},
      {"ZV00000009", 1, "ZV00000010"},
      {"SN99 X", 1, "SN100 X"},
      {"ABC DEF", 2, "ABC3 DEF"},
      {"", 5, ""},
      {"0000000000000000000001", 4, "0000000000000000000005"},
  };
  for (const Case& c : cases) EXPECT_EQ(SerialRecordFor(c.base, c.ordinal), c.record) << c.base << " " << c.ordinal;
}

// One handset's run as the plug-in speaks it, without the items between.
class LineTest : public ::testing::Test {
 protected:
  // The record is the first handset's; the line derives later ones from it, so handset 2 answers
  // ZV00000002 T.
  static Profile Lenient() {
    Profile p;
    p.checkAuth = false;  // these lines carry no real authentication field
    p.checkTags = false;
    p.serialRecord = "ZV00000001 T";
    return p;
  }
  // Takes what stands between the first and the last quote of the reply. No quote at all, or a
  // single one (b equals a), gives an empty string.
  std::string Serial(HandsetLine& line) {
    Reply r = line.Handle(kSerialQuery, 0);
    size_t a = r.bytes.find('"'), b = r.bytes.rfind('"');
    return a == std::string::npos || b <= a ? "" : r.bytes.substr(a + 1, b - a - 1);
  }
  // The run end's write-back with its mark at byte 58.
  void End(HandsetLine& line, const std::string& record, char mark) {
    // Padding with spaces to 58 characters fills indices 0 to 57, so the mark lands at index 58
    // whatever the record's length; a longer record would be cut there.
    std::string marked = record;
    marked.resize(58, ' ');
    marked += mark;
    EXPECT_FALSE(line.Handle("AT+EGMR=1,5,\"" + marked + "\"", 0).silent);
  }
  std::vector<std::string> notes;
  // The observer holds this fixture's address, so a line using it must not outlive the fixture.
  // The tests keep their lines as locals of the test body, which go first.
  HandsetLine::Observer Notes() {
    HandsetLine::Observer o;
    o.note = [this](const std::string& n) { notes.push_back(n); };
    return o;
  }
};

// The write-back marked Y closes the run, and only the next HW@INIT places the new handset. With a
// single profile in the list both handsets use "a".
TEST_F(LineTest, ConsecutiveHandsetsAreDifferentHandsets) {
  HandsetLine line({{"a", Lenient()}}, 1, Notes());
  line.Handle("HW@INIT X /PWT 1 /TMT 1", 0);
  EXPECT_EQ(Serial(line), "ZV00000001 T");
  End(line, "ZV00000001 T", 'Y');
  line.Handle("HW@INIT X /PWT 1 /TMT 1", 0);
  EXPECT_EQ(line.handset(), 2u);
  EXPECT_EQ(Serial(line), "ZV00000002 T");
  EXPECT_EQ(notes, (std::vector<std::string>{"handset 1 placed: serial record \"ZV00000001 T\" (a)",
                                             "handset 2 placed: serial record \"ZV00000002 T\" (a)"}));
}

// No write-back comes between the two HW@INIT lines, so the second one does not move the line on.
TEST_F(LineTest, ARunThatNeverEndedKeepsItsHandset) {
  HandsetLine line({{"a", Lenient()}}, 1);
  line.Handle("HW@INIT X", 0);
  line.Handle("HW@INIT X", 0);  // refused and sent again: still the same phone
  EXPECT_EQ(line.handset(), 1u);
}

TEST_F(LineTest, AFailedHandsetComesBackAndItsVerdictsGoOn) {
  Profile keypad = Lenient();
  // The first HW@KBD uses up this one failure. The retest passes only because the handset keeps
  // its verdict count when it comes back; a fresh start would fail it again.
  keypad.Controller("HW@KBD", {Verdict::Fail(1, 2).Times(1)});
  HandsetLine line({{"pass", Lenient()}, {"keypad", keypad}}, 1, Notes());
  line.Handle("HW@INIT X", 0);
  End(line, "ZV00000001 T", 'Y');
  line.Handle("HW@INIT X", 0);
  EXPECT_EQ(line.handset(), 2u);
  EXPECT_EQ(line.Handle("HW@KBD /ROW 8 /COL 8", 0).bytes, "ERROR NO.010800000002\r\n");
  End(line, "ZV00000002 T", 'N');
  line.Handle("HW@INIT X", 0);
  EXPECT_EQ(line.handset(), 2u) << "back for its retest";
  // Only the ten leading characters are compared, because End has written a padded and marked form
  // of the record to this handset.
  EXPECT_EQ(Serial(line).substr(0, 10), "ZV00000002");
  EXPECT_EQ(line.Handle("HW@KBD /ROW 8 /COL 8", 0).bytes, "OK\r\n") << "the reseated phone passes";
  End(line, "ZV00000002 T", 'N');  // failed again: one retest only
  line.Handle("HW@INIT X", 0);
  EXPECT_EQ(line.handset(), 3u);
  EXPECT_EQ(Serial(line), "ZV00000003 T");
  // The profiles take turns: handset 1 has "pass", 2 has "keypad" and 3 has "pass" again.
  EXPECT_EQ(notes.back(), "handset 3 placed: serial record \"ZV00000003 T\" (pass)");
  EXPECT_EQ(notes[2], "handset 2 is back for its retest");
}

// Handset 1 is there before any HW@INIT. HW@ lines take the controller's path and AT lines the
// handset's, and the second argument of Handle comes back as the exchange's tick.
TEST_F(LineTest, EveryExchangeIsObservedWithItsHandset) {
  std::vector<LineExchange> seen;
  HandsetLine::Observer o;
  o.exchange = [&](const LineExchange& e) { seen.push_back(e); };
  HandsetLine line({{"a", Lenient()}}, 0, o);
  line.Handle("HW@GETVER", 7);
  line.Handle("AT", 9);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].handset, 1u);
  EXPECT_EQ(seen[0].exchange.path, Path::Controller);
  EXPECT_EQ(seen[0].exchange.reply.bytes, "V1.02.3\r\nOK\r\n");
  EXPECT_EQ(seen[1].exchange.path, Path::Handset);
  EXPECT_EQ(seen[1].exchange.tick, 9u);
}

}  // namespace
}  // namespace zvsim
