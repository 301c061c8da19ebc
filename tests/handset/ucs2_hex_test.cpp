// The UCS2 hex form of the handset's names, its two helpers, and the name
// tables in that form.
#include "transport/ucs2_hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using transport::StripPunct;
using transport::ToUcs2Hex;
using transport::Ucs2HexExtension;

// Takes a copy because ToUcs2Hex converts its argument in place. A refusal is recorded with the
// text, and the caller's comparison still runs.
std::string Hex(std::string text) {
  EXPECT_TRUE(ToUcs2Hex(text)) << text;
  return text;
}

// ASCII is padded with zeros, so C becomes 0043, and a Chinese character gives one unit of four
// digits, however many bytes it takes in the source text.
TEST(Ucs2Hex, EveryUnitBecomesFourUppercaseDigits) {
  const struct {
    const char* text;
    const char* hex;
  } cases[] = {
      {".jpg", "002E006A00700067"},
      {".mp3", "002E006D00700033"},
      {"Images", "0049006D0061006700650073"},
      {"C:", "0043003A"},
      {"E:\\Music", "0045003A005C004D0075007300690063"},
      {"相册", "76F8518C"},
      {"我的照片", "6211768471677247"},
      {"A相", "004176F8"},
      {"~\x7F", "007E007F"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.text), c.hex) << c.text;
}

TEST(Ucs2Hex, EmptyTextIsRefusedAndLeftAlone) {
  std::string empty;
  EXPECT_FALSE(ToUcs2Hex(empty));
  EXPECT_EQ(empty, "");
  // The length is given because a literal without it would end at the NUL and repeat the empty
  // case. On refusal all three bytes must still be there.
  std::string nulFirst("\0AB", 3);  // a NUL ends the text: nothing before it
  EXPECT_FALSE(ToUcs2Hex(nulFirst));
  EXPECT_EQ(nulFirst, std::string("\0AB", 3));
  EXPECT_EQ(Hex(std::string("AB\0CD", 5)), "00410042");
}

// 3 characters and 40 pairs are 83 units, so 332 digits are expected; a conversion through a fixed
// buffer would cut them short.
TEST(Ucs2Hex, ALongTextIsConvertedWhole) {
  std::string path = "E:\\";
  for (int i = 0; i < 40; ++i) path += "音乐";  // 163 bytes, more than any host buffer holds
  std::string expected = "0045003A005C";
  for (int i = 0; i < 40; ++i) expected += "97F34E50";
  EXPECT_EQ(Hex(path), expected);
}

// Each hex form is matched to the table entry at the same index, and the loops take their length
// from the tables. An entry added, removed or moved there needs the same change here.
TEST(Ucs2Hex, TablesConvertToTheFormsTheHandsetLists) {
  const std::string imageHex[] = {"002E006A00700067",     "002E004A00500047",
                                  "002E004A00700067",     "002E006A007000650067",
                                  "002E004A005000450047", "002E004A007000650067"};
  for (size_t i = 0; i < transport::kImageExtensions.size(); ++i)
    EXPECT_EQ(Hex(transport::kImageExtensions[i]), imageHex[i]) << i;
  const std::string musicHex[] = {"002E006D00700033", "002E004D00500033", "002E004D00700033"};
  for (size_t i = 0; i < transport::kMusicExtensions.size(); ++i)
    EXPECT_EQ(Hex(transport::kMusicExtensions[i]), musicHex[i]) << i;
  const std::string folderHex[] = {
      "0049006D0061006700650073",     "0049004D0041004700450053", "0049006D006100670065",
      "0049004D004100470045",         "00500068006F0074006F0073", "00500048004F0054004F00540053",
      "00500068006F0074006F",         "00500048004F0054004F0053", "6211768476F8518C",
      "76F8518C",                     "6211768471677247"};
  for (size_t i = 0; i < transport::kPhotoFolders.size(); ++i)
    EXPECT_EQ(Hex(transport::kPhotoFolders[i]), folderHex[i]) << i;
  // The fixed forms are those of the three Chinese folders.
  EXPECT_EQ(std::string(transport::kPhotoFolderHexNames[0]), folderHex[9]);
  // The fixed forms stand in another order than the folder table: 0, 1 and 2 there are entries 9,
  // 10 and 8 here.
  EXPECT_EQ(std::string(transport::kPhotoFolderHexNames[1]), folderHex[10]);
  EXPECT_EQ(std::string(transport::kPhotoFolderHexNames[2]), folderHex[8]);
}

TEST(Ucs2Hex, ExtensionIsTheTailFromTheLastDot) {
  const struct {
    const char* name;
    bool found;
    const char* extension;
  } cases[] = {
      {"0070002E006A00700067", true, "002E006A00700067"},
      {"0061002E0062002E006D00700033", true, "002E006D00700033"},  // the last dot counts
      {"002E002E", true, "002E"},
      {"0041", false, ""},
      {"", false, ""},
      {"1002E0", true, "002E0"},  // a plain search: no unit boundary is required
  };
  for (const auto& c : cases) {
    // A value no case expects, so a failed search that cleared or changed the output would show.
    std::string out = "before";
    EXPECT_EQ(Ucs2HexExtension(c.name, out), c.found) << c.name;
    EXPECT_EQ(out, c.found ? c.extension : "before") << c.name;
  }
}

// The high bytes must stay because they belong to characters outside ASCII, such as CF E0. At a
// NUL the rest is dropped, not joined on: "12", NUL, ",34" gives 12 and not 1234.
TEST(Ucs2Hex, StripPunctKeepsLettersDigitsBlanksAndHighBytes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"\"0043003A\",", "0043003A"},
      {"512,", "512"},
      {"AbC123", "AbC123"},
      {"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", ""},
      {"a b\tc", "a b\tc"},
      {"\xCF\xE0!", "\xCF\xE0"},
      {std::string("12\0,34", 6), "12"},  // the first NUL ends the text
  };
  for (const auto& c : cases) {
    // StripPunct changes its argument and also returns the result, so it works on a copy and both
    // are checked.
    std::string s = c.in;
    EXPECT_EQ(StripPunct(s), c.out) << c.in;
    EXPECT_EQ(s, c.out);
  }
}

}  // namespace
