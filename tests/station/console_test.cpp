// GBK from the plug-in to the terminal: the conversion, cell widths, and the
// result table laid out so that its columns line up on the screen.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "console.h"
#include "text_codec.h"

namespace zvstation {
namespace {

// "配置文件参数错误" in GBK, the bytes the plug-in's compiler stores.
const char kConfigErrorGbk[] = "\xC5\xE4\xD6\xC3\xCE\xC4\xBC\xFE\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3";

std::string Gbk(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(Utf8ToGbk(utf8, out)) << utf8;
  return out;
}

// A line as the plug-in builds it: fields padded with blanks to 15, 20 and 15
// bytes of GBK, then the description and a lone line feed.
std::string PluginRow(const std::string& name, const std::string& result, const std::string& time,
                      const std::string& text) {
  auto pad = [](std::string s, size_t n) { return s.size() < n ? s + std::string(n - s.size(), ' ') : s; };
  return pad(Gbk(name), 15) + pad(Gbk(result), 20) + pad(Gbk(time), 15) + Gbk(text) + "\n";
}

TEST(TextCodec, GbkToUnicodeAndBack) {
  EXPECT_EQ(EncodeUtf8(DecodeGbk(kConfigErrorGbk)), "配置文件参数错误");
  EXPECT_EQ(Gbk("配置文件参数错误"), kConfigErrorGbk);
  EXPECT_EQ(EncodeUtf8(DecodeGbk("MIC\\Rcv")), "MIC\\Rcv");
  // A lone lead byte, an unmapped pair and 0xFF each show as U+FFFD.
  EXPECT_EQ(DecodeGbk("a\xC5"), U"a\uFFFD");
  EXPECT_EQ(DecodeGbk("\xFF" "b"), U"\uFFFD" U"b");
  EXPECT_EQ(DecodeGbk("\xC5\x7F"), U"\uFFFD\x7F");
  // Trail bytes 40..7E count as well as 80..FE (81 40 is 丂); a trail byte
  // 5C is part of its character, no backslash.
  EXPECT_EQ(DecodeGbk("\x81\x40\x81\x5C\x81\x7E"), U"丂乗亊");
  EXPECT_EQ(DecodeGbk("\xB2\xE2\xCA\xD4"), U"测试");
}

TEST(TextCodec, PlanValuesGbkCannotHoldAreRefused) {
  std::string out, bad;
  EXPECT_FALSE(Utf8ToGbk("\xF0\x9F\x8E\xB5", out, &bad));
  EXPECT_EQ(bad, "\"\xF0\x9F\x8E\xB5\" (U+1F3B5)");
  EXPECT_FALSE(Utf8ToGbk("\xC0\xAF", out, &bad)) << "an overlong form is not UTF-8";
  EXPECT_EQ(bad, "a byte sequence that is not UTF-8");
}

TEST(TextCodec, CellWidths) {
  EXPECT_EQ(CellWidth(U'A'), 1);
  EXPECT_EQ(CellWidth(U'键'), 2);
  EXPECT_EQ(CellWidth(U'\uFF01'), 2);  // full-width !
  EXPECT_EQ(CellWidth(U'\u0301'), 0);  // combining acute
  EXPECT_EQ(CellWidth(U'\u00B0'), 1);  // °: two bytes in GBK, one cell
  EXPECT_EQ(CellWidth(U"LCD背光"), 7);
}

TEST(TextCodec, TerminalEncodings) {
  TerminalEncoder gbk("GBK");
  ASSERT_TRUE(gbk.ok());
  EXPECT_EQ(gbk.Encode(U"配置文件参数错误"), kConfigErrorGbk);
  TerminalEncoder ascii("ASCII");
  ASSERT_TRUE(ascii.ok());
  EXPECT_EQ(ascii.Encode(U"LCD背光"), "LCD??");
  EXPECT_FALSE(TerminalEncoder("NO-SUCH-ENCODING").ok());
}

// An item's result line as the station gets it: the record's row first,
// then the plug-in's line, which the row stands for.
void ShowRow(Console& console, const std::string& name, const std::string& result, const std::string& time,
             const std::string& text) {
  console.ExpectResultRow({DecodeGbk(Gbk(name)), DecodeGbk(Gbk(result)), DecodeGbk(Gbk(time)), DecodeGbk(Gbk(text))},
                          result != "成功");
  console.PluginText(PluginRow(name, result, time, text));
}

TEST(Table, TheRecordsRowStandsForTheNextMessageOnly) {
  std::ostringstream out;
  Console console(out, Console::Options{false, false, false, 80, "UTF-8"});
  console.ExpectResultRow({U"键盘", U"失败", U"2.50S", U"ROW1 COL0 "}, true);
  console.PluginText(Gbk("whatever the line's bytes"));
  console.PluginText(Gbk("写SN成功！"));
  EXPECT_EQ(out.str(), "键盘" + std::string(11, ' ') + "失败" + std::string(16, ' ') + "2.50S" +
                           std::string(10, ' ') + "ROW1 COL0\n写SN成功！\n");
}

// What reached the terminal at each flush of the console's stream.
class Flushes : public std::stringbuf {
 public:
  std::vector<std::string> writes;

 protected:
  int sync() override {
    writes.push_back(str());
    str("");
    return 0;
  }
};

// A result row goes out with the table's rule under it, in one write; every
// other message, and each message's lines together, at once.
TEST(Table, TheRowAndItsRuleReachTheTerminalTogether) {
  Flushes buf;
  std::ostream out(&buf);
  Console console(out, Console::Options{false, false, false, 80, "UTF-8"});
  console.PluginText(Gbk("line one\nline two\n"));
  console.ExpectResultRow({U"键盘", U"成功", U"0.10S", U""}, false);
  console.PluginText(Gbk("whatever the line's bytes"));
  EXPECT_EQ(buf.writes.size(), 1u);
  console.PluginText(std::string(10, '-'));
  console.Line("a station line");
  const std::vector<std::string> expected = {
      "line one\nline two\n",
      "键盘" + std::string(11, ' ') + "成功" + std::string(16, ' ') + "0.10S\n" + std::string(10, '-') + "\n",
      "a station line\n"};
  EXPECT_EQ(buf.writes, expected);
}

TEST(Console, HeldLinesGoOutTogetherAtTheRelease) {
  Flushes buf;
  std::ostream out(&buf);
  Console console(out, Console::Options{false, false, false, 80, "UTF-8"});
  {
    HeldLines held(console);
    console.Line("run log");
    console.PluginText(Gbk("写SN成功！"));
    console.Line("verdict");
    EXPECT_TRUE(buf.writes.empty());
    held.Release();
    console.Line("after");
  }
  { HeldLines leftToItsEnd(console); console.Line("last"); }
  const std::vector<std::string> expected = {"run log\n写SN成功！\nverdict\n", "after\n", "last\n"};
  EXPECT_EQ(buf.writes, expected);
}

// The plug-in pads by GBK bytes, which are cells for Chinese characters but
// not for every character: "°" is two bytes and one cell. The station pads by
// cells, so the columns still line up.
TEST(Table, ColumnsAlignOnCellsWhateverTheBytes) {
  std::ostringstream out;
  Console console(out, Console::Options{false, false, false, 80, "UTF-8"});
  console.PluginText(PluginRow("测试项", "结果", "时间", "描述"));
  ShowRow(console, "LCD背光", "成功", "0.20S", "N/A");
  ShowRow(console, "温度°", "配置文件参数错误", "12.34S", "\"X=1\"");
  std::istringstream lines(out.str());
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    std::u32string text;
    ASSERT_TRUE(DecodeUtf8(line, text));
    // Column 2 starts at cell 15, column 3 at 35, column 4 at 50.
    int at = 0;
    std::vector<int> starts;
    bool blank = true;
    for (char32_t c : text) {
      if (c != U' ' && blank) starts.push_back(at);
      blank = c == U' ';
      at += CellWidth(c);
    }
    ASSERT_EQ(starts.size(), 4u) << line;
    EXPECT_EQ(starts[1], 15) << line;
    EXPECT_EQ(starts[2], 35) << line;
    EXPECT_EQ(starts[3], 50) << line;
  }
  EXPECT_EQ(n, 3);
}

TEST(Console, FailedLinesAreRedOnlyWhenColourIsOn) {
  std::ostringstream plain, coloured;
  Console a(plain, Console::Options{false, false, false, 80, "UTF-8"});
  Console b(coloured, Console::Options{true, false, false, 80, "UTF-8"});
  for (Console* c : {&a, &b}) {
    ShowRow(*c, "LCD", "成功", "1.23S", "N/A");
    ShowRow(*c, "键盘", "失败", "0.40S", "ROW1 COL0 ");
  }
  EXPECT_EQ(plain.str().find('\x1b'), std::string::npos);
  std::string failed = "\x1b[31m键盘" + std::string(11, ' ') + "失败";
  EXPECT_NE(coloured.str().find(failed), std::string::npos) << coloured.str();
  EXPECT_EQ(coloured.str().find("\x1b[31mLCD"), std::string::npos);
}

TEST(Console, DeviceTextCannotSteerTheTerminal) {
  std::ostringstream out;
  Console console(out, Console::Options{false, false, false, 80, "UTF-8"});
  ShowRow(console, "触摸屏", "成功", "0.30S", "\"\x1b[2J\x07\tok\"");
  console.PluginText("Error to config Timeout!\r\n");
  console.PluginText("two\r\nlines\n");
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
  EXPECT_NE(out.str().find("\"^[[2J^G ok\""), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("\nError to config Timeout!\ntwo\nlines\n"), std::string::npos) << out.str();
  EXPECT_EQ(EncodeUtf8(Printable(U"\u009B1m")), "<9B>1m");
}

// The station's own lines (refusals, warnings) quote plan values and paths:
// whatever they hold, each stays one printable line.
TEST(Console, StationLinesAreOnePrintableLine) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"p.xml:3: not 'x\n[station] run 1, handset ZV0001: PASS'", "p.xml:3: not 'x^J[station] run 1, handset ZV0001: PASS'"},
      {"a\r\x1b[2J\x07\x7f", "a^M^[[2J^G^?"},
      {"\xC2\x9B" "1m \xE6\xB5\x8B", "<9B>1m 测"},
      {"not UTF-8 \xFF", "not UTF-8 \uFFFD"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrintableLine(c.text), c.shown);
    EXPECT_EQ(PrintableLine(c.shown), c.shown) << "printable text stays as it is";
  }
}

TEST(Console, MessagesInTheTerminalsEncoding) {
  std::ostringstream out;
  Console console(out, Console::Options{false, false, false, 80, "GBK"});
  console.PluginText(kConfigErrorGbk);
  console.Line("[station] 键盘");
  EXPECT_EQ(out.str(), std::string(kConfigErrorGbk) + "\n[station] " + Gbk("键盘") + "\n");
}

TEST(Console, TheProgressLineStaysUnderTheOutput) {
  std::ostringstream out;
  Console console(out, Console::Options{false, true, true, 20, "UTF-8"});
  console.SetProgress("handset 1/2 | item 3/9 HW@KBD 键盘");
  console.Line("a line");
  console.SetProgress("");
  const std::string s = out.str();
  // Drawn (cut to the width), taken away before the line, drawn again, taken away.
  size_t first = s.find("\rhandset 1/2 | item");
  ASSERT_NE(first, std::string::npos) << s;
  size_t line = s.find("\r\x1b[Ka line\n", first);
  ASSERT_NE(line, std::string::npos) << s;
  size_t again = s.find("\rhandset", line);
  ASSERT_NE(again, std::string::npos);
  EXPECT_EQ(s.substr(s.size() - 4), "\r\x1b[K");
  std::string drawn = s.substr(first + 1, s.find("\x1b[K", first) - first - 1);
  std::u32string cells;
  DecodeUtf8(drawn, cells);
  EXPECT_LE(CellWidth(cells), 19);

  std::ostringstream piped;
  Console plain(piped, Console::Options{false, true, false, 80, "UTF-8"});
  plain.SetProgress("handset 1 | item 1/2 HW@INIT");
  plain.Line("x");
  EXPECT_EQ(piped.str(), "handset 1 | item 1/2 HW@INIT\nx\n");
}

}  // namespace
}  // namespace zvstation
