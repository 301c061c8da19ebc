/*
 * Checks that the run log appends one line per write: a local time stamp, the caller's text with
 * its control bytes spelled out, and the platform's line end. The tests write through CRunLog or
 * straight through CLogFile and compare the file's bytes, using a regular expression where the
 * time is not known beforehand. A disabled filter drops the line before a file is made, and a file
 * that cannot be opened does not fail the caller. Log names are relative, so a test creates its
 * TempDir before it writes.
 */
#include "dispatch/run_log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

using dispatch::CLogFile;
using dispatch::CLogFilter;
using dispatch::CRunLog;
using zvtest::kTextLineEnd;
using zvtest::ReadBytes;

// std::tm counts years from 1900 and months from 0, so 2009 and 12 are stored as 109 and 11. The
// remaining fields, weekday among them, stay zero.
std::tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(RunLogTest, TimeStampHasNoLeadingZeros) {
  struct Case {
    std::tm time;
    const char* stamp;
  };
  const Case cases[] = {
      {LocalTime(2009, 12, 31, 8, 5, 3), "[2009-12-31 8:5:3]------> "},
      {LocalTime(2024, 1, 2, 0, 0, 0), "[2024-1-2 0:0:0]------> "},
      {LocalTime(2030, 10, 10, 23, 59, 59), "[2030-10-10 23:59:59]------> "},
  };
  for (const Case& c : cases) EXPECT_EQ(dispatch::TimeStampText(c.time), c.stamp);
}

// "[y-m-d h:m:s]------> " in the form the log writes it.
const char kStamp[] = R"(\[\d{4}-\d{1,2}-\d{1,2} \d{1,2}:\d{1,2}:\d{1,2}\]------> )";

TEST(RunLogTest, WriteDecoratesTheCallersTextAndAppendsOneLine) {
  zvtest::TempDir dir;
  CLogFile file("Tolvaren_Window2.log");
  std::string text = "abc";
  std::time_t before = std::time(nullptr);
  // Write changes the string it is given: afterwards text holds the stamped line, without the line
  // end that went to the file.
  EXPECT_TRUE(file.Write(text));
  std::time_t after = std::time(nullptr);
  ASSERT_TRUE(std::regex_match(text, std::regex(std::string(kStamp) + "abc")));
  // The stamp is the local time of the write.
  bool matches = false;
  // The clock may tick during the write, so each second from before to after is tried. rfind with
  // position 0 matches at the start of the text only.
  for (std::time_t t = before; t <= after && !matches; ++t)
    matches = text.rfind(dispatch::TimeStampText(*std::localtime(&t)), 0) == 0;
  EXPECT_TRUE(matches) << text;
  EXPECT_EQ(ReadBytes("Tolvaren_Window2.log"), text + kTextLineEnd);
}

TEST(RunLogTest, TwoLogsOnOneNameAppendInCallOrder) {
  zvtest::TempDir dir;
  // Each statement builds its own CRunLog and destroys it at the semicolon, so "first" survives
  // only if the second log appends to the existing file.
  CRunLog("run.log").WriteLine("first");
  CRunLog("run.log").WriteRow("second\n");  // a result line: an empty line follows
  std::string expected = std::string(kStamp) + "first" + kTextLineEnd + kStamp + "second" +
                         kTextLineEnd + kTextLineEnd;
  EXPECT_TRUE(std::regex_match(ReadBytes("run.log"), std::regex(expected)));
}

// The asking item and the windows' threads write the same log at once:
// every line arrives whole, none is written over by another.
TEST(RunLogTest, LinesFromThreadsWritingAtOnceAreAllKeptWhole) {
  zvtest::TempDir dir;
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      // A new CRunLog per line leaves the threads nothing in common but the file name, so lines
      // must stay whole across separate log objects.
      for (int i = 0; i < kLines; ++i)
        CRunLog("run.log").WriteLine("writer " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (std::thread& w : writers) w.join();
  std::istringstream in(ReadBytes("run.log"));
  std::set<std::string> seen;
  std::string line;
  // getline splits at the newline and leaves the carriage return of a Windows line end in place,
  // hence the optional \r.
  const std::regex whole(std::string(kStamp) + "(writer \\d line \\d+)\r?");
  std::smatch m;
  while (std::getline(in, line)) {
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    // insert reports false for a line seen before; together with the final count of 4 * 500 = 2000
    // this rules out both repeated and lost lines.
    EXPECT_TRUE(seen.insert(m[1]).second) << line;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

// Devices and files hand over text with anything in it: in the file it is
// one line without a control byte, its GBK characters whole.
TEST(RunLogTest, EveryLineIsOneLineWithoutControlBytes) {
  struct Case {
    std::string text, logged;
  };
  // The length 4 keeps the zero byte in "D:\0x"; read as a C string it would end after the colon.
  // In 0x81 0x5C the second byte equals an ASCII backslash but belongs to a GBK pair, so it passes
  // unchanged.
  const Case cases[] = {
      {"SN\x1B[2J\x07", "SN\\x1B[2J\\x07"},
      {"a\r\n[2009-1-1 0:0:0]------> forged", "a\\r\\n[2009-1-1 0:0:0]------> forged"},
      {std::string("D:\0x", 4), "D:\\x00x"},
      {"\t\x7F\x1F", "\\x09\\x7F\\x1F"},
      {"\x81\x40\x81\x5C\xB2\xE2", "\x81\x40\x81\x5C\xB2\xE2"},  // 丂 乗 测: whole
      {"\x81\x1B", "\\x81\\x1B"},  // a lead byte cut off its trail never eats the backslash
      {"\xFF\x80", "\\xFF\x80"},
      {"plain text", "plain text"},
  };
  for (const Case& c : cases) {
    zvtest::TempDir dir;
    CRunLog("run.log").WriteLine(c.text);
    const std::string bytes = ReadBytes("run.log");
    const size_t body = bytes.find("]------> ");
    // find stops at the first marker, the log's own, so the imitation stamp in the second case
    // stays in the compared body. The marker is 9 bytes long, which is the offset added below.
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(bytes.substr(body + 9), c.logged + kTextLineEnd) << c.text;
    // Escaping must leave its own output alone: if backslashes were escaped too, \x1B would gain
    // another one on each pass.
    EXPECT_EQ(dispatch::SingleLine(c.logged), c.logged) << "shown once, read as it is";
  }
}

TEST(RunLogTest, AResultRowKeepsItsOwnLineEndOnly) {
  zvtest::TempDir dir;
  // Only the final newline counts as the row's own end; the \r\n in the middle is spelled out like
  // any other control byte.
  CRunLog("run.log").WriteRow("KBD  bad\x1B\r\nrow\n");
  EXPECT_TRUE(std::regex_match(ReadBytes("run.log"),
                               std::regex(std::string(kStamp) + R"(KBD  bad\\x1B\\r\\nrow)" +
                                          kTextLineEnd + kTextLineEnd)));
}

TEST(RunLogTest, EmptyNameWritesLogTxt) {
  zvtest::TempDir dir;
  CRunLog log("");
  EXPECT_EQ(log.file().fileName(), "log.txt");
  log.WriteLine("x");
  EXPECT_TRUE(std::regex_match(ReadBytes("log.txt"),
                               std::regex(std::string(kStamp) + "x" + kTextLineEnd)));
}

TEST(RunLogTest, BuildingALogTouchesNoFile) {
  zvtest::TempDir dir;
  { CRunLog log("Tolvaren_Window1.log"); }
  EXPECT_FALSE(std::filesystem::exists("Tolvaren_Window1.log"));
}

TEST(RunLogTest, UnopenableFileIsSkippedSilently) {
  zvtest::TempDir dir;
  CLogFile file("no-such-folder\\run.log");
  std::string text = "lost";
  // True here does not mean that the text reached a file: a failed open is not reported through
  // the return value.
  EXPECT_TRUE(file.Write(text));
  EXPECT_FALSE(std::filesystem::exists("no-such-folder"));
}

TEST(RunLogTest, FilterAcceptsWhileEnabledWhateverTheText) {
  CLogFilter filter;
  EXPECT_TRUE(filter.Accepts(""));
  filter.Disable();
  EXPECT_FALSE(filter.Accepts("anything"));
  filter.Enable();
  EXPECT_TRUE(filter.Accepts("anything"));

  zvtest::TempDir dir;
  CRunLog log("run.log");
  // filter() gives access to the log's own filter, so disabling it here affects the WriteLine that
  // follows.
  log.filter().Disable();
  log.WriteLine("dropped");
  EXPECT_FALSE(std::filesystem::exists("run.log"));
}

TEST(RunLogTest, ClearEmptiesTheFile) {
  zvtest::TempDir dir;
  CRunLog log("run.log");
  log.WriteLine("x");
  // Clear truncates the file and does not delete it, so the name still exists afterwards with no
  // bytes in it.
  log.file().Clear();
  EXPECT_TRUE(std::filesystem::exists("run.log"));
  EXPECT_EQ(ReadBytes("run.log"), "");
}

}  // namespace
