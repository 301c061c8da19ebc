// GBK walked by characters and UTF-8 checked, from tables of texts.
#include <gtest/gtest.h>

#include <string>

#include "zv_text.h"

namespace {

// A lead byte without a valid trail byte counts as one byte, so a walk moves past it and looks at
// the next byte on its own; only empty text gives 0. Trail bytes can equal ASCII characters such
// as the backslash (5C) or the bar (7C), which is why text cannot be searched byte by byte.
TEST(GbkWalk, CharacterBytes) {
  const struct {
    const char* what;
    std::string text;
    size_t bytes;
  } cases[] = {
      {"nothing", "", 0},
      {"ASCII", "A", 1},
      {"a character", "\xB2\xE2", 2},                    // 测
      {"the first lead and trail", "\x81\x40", 2},       // 丂
      {"a trail byte that is a backslash", "\x81\x5C", 2},
      {"a trail byte that is a bar", "\x81\x7C", 2},
      {"0x7F is no trail byte", "\x81\x7F", 1},
      {"a trail byte below 0x40", "\xB2\x3F", 1},
      {"a lead byte before a space", "\xB2 ", 1},
      {"a lone lead byte at the end", "\xB2", 1},
      {"0xFF leads nothing", "\xFF\x40", 1},
      {"0x80 leads nothing", "\x80\x40", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(zvtext::GbkCharBytes(c.text.data(), c.text.size()), c.bytes) << c.what;
}

// The result is the longest prefix within the room that ends between characters. In this text the
// characters start at bytes 0, 1, 3 and 5, so room 2 gives 1, room 4 gives 3, and room 99 gives
// the full 6.
TEST(GbkWalk, FitNeverCutsACharacterInTwo) {
  const std::string text = "A\xB2\xE2\xCA\xD4" "B";  // A测试B
  const struct {
    size_t room, fits;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 5}, {6, 6}, {99, 6}};
  for (const auto& c : cases) EXPECT_EQ(zvtext::GbkFit(text.data(), text.size(), c.room), c.fits) << c.room;
  // A lead byte alone at the end is a byte of its own.
  EXPECT_EQ(zvtext::GbkFit("AB\xB2", 3, 3), 3u);
  // With room for two bytes the stray lead byte is simply left out, and nothing before it is lost.
  EXPECT_EQ(zvtext::GbkFit("AB\xB2", 3, 2), 2u);
  // A question of 127 bytes' room whose last character would take the 127th and 128th.
  const std::string question = std::string(126, 'x') + "\xB2\xE2";
  // The text is 128 bytes long; taking 127 would keep B2 without its E2, so the fit falls back to
  // 126.
  EXPECT_EQ(zvtext::GbkFit(question.data(), question.size(), 127), 126u);
}

// The characters cover bytes 0-1, 2 and 3-4. Offset 5 is the end of the text and counts as a
// boundary, while 6 lies past it and does not.
TEST(GbkWalk, BoundariesAndTheLastSingleByte) {
  const std::string text = "\xB2\xE2" "A\x81\x5C";  // 测 A 乗 (its trail byte is '\\')
  const struct {
    size_t at;
    bool boundary;
  } cases[] = {{0, true}, {1, false}, {2, true}, {3, true}, {4, false}, {5, true}, {6, false}};
  for (const auto& c : cases) EXPECT_EQ(zvtext::GbkIsBoundary(text, c.at), c.boundary) << c.at;

  // Byte 4 is 5C but belongs to the character that starts at 3; a plain byte search would report
  // it as a backslash.
  EXPECT_EQ(zvtext::GbkFindLast(text, '\\'), std::string::npos);
  // The appended backslash lands at offset 5 and is a character of its own, so it is found.
  EXPECT_EQ(zvtext::GbkFindLast(text + "\\x", '\\'), 5u);
  EXPECT_EQ(zvtext::GbkFindLast("a\\b\\c", '\\'), 3u);
}

// The position is where the faulty sequence starts, not where it breaks: "a" followed by a lone C3
// gives 1, and the overlong E0 80 AF after "x" also gives 1. Text without a fault gives npos.
TEST(Utf8, FirstByteThatIsNotUtf8) {
  const struct {
    const char* what;
    std::string text;
    size_t at;
  } cases[] = {
      {"nothing", "", std::string::npos},
      {"ASCII", "abc", std::string::npos},
      {"Chinese", "\xE6\xB5\x8B\xE8\xAF\x95", std::string::npos},       // 测试
      {"outside the BMP", "\xF0\x9F\x8E\xB5", std::string::npos},        // U+1F3B5
      {"a sequence cut short", "a\xC3", 1},
      {"a lone continuation byte", "ab\x80", 2},
      {"a two-byte overlong form", "\xC0\xAF", 0},
      {"a three-byte overlong form", "x\xE0\x80\xAF", 1},
      {"a surrogate", "\xED\xA0\x80", 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"0xFF", "ok\xFF", 2},
      {"GBK", "\xB2\xE2\xCA\xD4", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zvtext::FirstNonUtf8(c.text), c.at) << c.what;
    EXPECT_EQ(zvtext::IsUtf8(c.text), c.at == std::string::npos) << c.what;
  }
}

TEST(Utf8, BadBytesBecomeOneReplacementEach) {
  std::u32string out;
  EXPECT_TRUE(zvtext::DecodeUtf8("a\xC3\xA9", out));
  EXPECT_EQ(out, U"a\u00E9");
  // The surrogate's three bytes become three replacements, and decoding goes on to the "b"
  // although the call returns false. The earlier content of out must be gone as well.
  EXPECT_FALSE(zvtext::DecodeUtf8("a\xED\xA0\x80" "b", out));
  EXPECT_EQ(out, U"a\uFFFD\uFFFD\uFFFD" U"b");
  EXPECT_EQ(zvtext::EncodeUtf8(U"\u6D4B\U0001F3B5"), "\xE6\xB5\x8B\xF0\x9F\x8E\xB5");
}

}  // namespace
