// GBK to and from Unicode through the system's conversion: iconv on Linux,
// the code pages under Wine.
#include <gtest/gtest.h>

#include <string>

#include "zv_text.h"

namespace {

// UTF-8 texts and their GBK bytes, each way.
const struct {
  // Named in the failure message, since the bytes themselves are hard to read there.
  const char* what;
  std::string utf8, gbk;
} kRoundTrips[] = {
    {"ASCII", "MIC\\Rcv|1", "MIC\\Rcv|1"},
    {"a message", "\xE9\x85\x8D\xE7\xBD\xAE\xE6\x96\x87\xE4\xBB\xB6\xE5\x8F\x82\xE6\x95\xB0\xE9\x94\x99\xE8\xAF\xAF",
     "\xC5\xE4\xD6\xC3\xCE\xC4\xBC\xFE\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3"},  // 配置文件参数错误
    {"trail bytes '@', '\\' and '~'", "\xE4\xB8\x82\xE4\xB9\x97\xE4\xBA\x8A", "\x81\x40\x81\x5C\x81\x7E"},  // 丂乗亊
    {"the euro sign, one byte", "\xE2\x82\xAC", "\x80"},
    {"a degree sign", "25\xC2\xB0", "25\xA1\xE3"},
    {"nothing", "", ""},
};

// One table drives three functions: the conversion to GBK, the conversion back, and the variant
// that appends to an existing string.
TEST(GbkCodec, RoundTrips) {
  for (const auto& c : kRoundTrips) {
    std::string gbk;
    EXPECT_TRUE(zvtext::Utf8ToGbk(c.utf8, gbk)) << c.what;
    EXPECT_EQ(gbk, c.gbk) << c.what;
    EXPECT_EQ(zvtext::GbkToUtf8(c.gbk), c.utf8) << c.what;
    // The leading "x" shows that appending keeps what the string already held; the empty row must
    // leave just "x".
    std::string appended = "x";
    zvtext::AppendGbkAsUtf8(c.gbk.data(), c.gbk.size(), appended);
    EXPECT_EQ(appended, "x" + c.utf8) << c.what;
  }
}

TEST(GbkCodec, EveryBadByteShowsWhereItWas) {
  // A bad byte costs only itself, and the byte after it is read afresh: C5 7F gives U+FFFD and
  // then 0x7F, and B2 20 B2 E2 gives U+FFFD, the space and U+6D4B. The literal "\xFF" "b" is split
  // because a hex escape would otherwise swallow the b as another digit.
  const struct {
    const char* what;
    std::string gbk;
    std::u32string text;
  } cases[] = {
      {"a lone lead byte at the end", "a\xC5", U"a\uFFFD"},
      {"0xFF", "\xFF" "b", U"\uFFFD" U"b"},
      {"a lead byte before 0x7F", "\xC5\x7F", U"\uFFFD\x7F"},
      {"a lead byte before a space", "\xB2 \xB2\xE2", U"\uFFFD \u6D4B"},
      {"a counted NUL", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zvtext::DecodeGbk(c.gbk), c.text) << c.what;
    std::u32string out;
    // This overload reports whether all bytes were good, so the expected result is derived from
    // the row: true exactly when its text holds no replacement character. The counted NUL is
    // therefore a good byte.
    EXPECT_EQ(zvtext::DecodeGbk(c.gbk.data(), c.gbk.size(), out, U'?'),
              c.text.find(zvtext::kReplacement) == std::u32string::npos)
        << c.what;
  }
  std::u32string out;
  // The caller's own replacement stands in for the lone lead byte here, in place of U+FFFD.
  EXPECT_FALSE(zvtext::DecodeGbk("A\xCF", 2, out, U'?'));
  EXPECT_EQ(out, U"A?");
}

TEST(GbkCodec, TextsGbkCannotHoldAreRefusedAndNamed) {
  std::string gbk = "unchanged", bad;
  // "ok " could be converted, yet the output must keep its old content: a failure leaves no
  // partial result. The message quotes the character and gives its code point.
  EXPECT_FALSE(zvtext::Utf8ToGbk("ok \xF0\x9F\x8E\xB5", gbk, &bad));
  EXPECT_EQ(bad, "\"\xF0\x9F\x8E\xB5\" (U+1F3B5)");
  EXPECT_EQ(gbk, "unchanged");
  // C0 AF is an overlong form, so there is no character to name and the message says that instead.
  EXPECT_FALSE(zvtext::Utf8ToGbk("\xC0\xAF", gbk, &bad));
  EXPECT_EQ(bad, "a byte sequence that is not UTF-8");
  EXPECT_FALSE(zvtext::Utf8ToGbk("\xB2\xE2", gbk)) << "GBK bytes are not UTF-8";
}

TEST(Charset, ByName) {
  std::string bytes;
  char32_t c = 0;
  // Both names must give the same bytes. The second pass also shows that Encode replaces the
  // content of bytes rather than adding to it.
  for (const char* name : {"GBK", "CP936"}) {
    const zvtext::Charset gbk(name);
    ASSERT_TRUE(gbk.ok()) << name;
    EXPECT_TRUE(gbk.Encode(U'\u6D4B', bytes)) << name;
    EXPECT_EQ(bytes, "\xB2\xE2") << name;
    EXPECT_TRUE(gbk.Decode("\xCA\xD4", 2, c)) << name;
    EXPECT_EQ(c, U'\u8BD5') << name;
    EXPECT_FALSE(gbk.Encode(U'\U0001F3B5', bytes)) << name;
    EXPECT_FALSE(gbk.Decode("\xFF", 1, c)) << name;
  }
  const zvtext::Charset utf8("utf-8");
  ASSERT_TRUE(utf8.ok());
  EXPECT_TRUE(utf8.Encode(U'\u00E9', bytes));
  EXPECT_EQ(bytes, "\xC3\xA9");
  EXPECT_TRUE(utf8.Decode("\xC3\xA9", 2, c));
  EXPECT_EQ(c, U'\u00E9');
  // The first byte of a two-byte sequence alone is refused.
  EXPECT_FALSE(utf8.Decode("\xC3", 1, c));
  EXPECT_FALSE(utf8.Encode(0xD800, bytes));
  EXPECT_FALSE(zvtext::Charset("NO-SUCH-ENCODING").ok());
}

}  // namespace
