// The platform's code-page conversion: GBK texts to UTF-16 units, with the
// system call's sizes and errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// The system's values, named here because Linux has no header for them.
constexpr DWORD kInvalidParameter = 87;
constexpr DWORD kInsufficientBuffer = 122;
constexpr DWORD kInvalidFlags = 1004;
constexpr DWORD kNoUnicodeTranslation = 1113;
constexpr DWORD kFailOnInvalid = 8;  // MB_ERR_INVALID_CHARS
constexpr unsigned int kGbk = 936;

std::vector<unsigned> Units(const std::string& text, unsigned int codePage = CP_ACP,
                            DWORD flags = 0) {
  WCHAR out[64];
  int n = plat::MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()),
                                    out, 64);
  std::vector<unsigned> units;
  for (int i = 0; i < n; ++i) units.push_back(static_cast<unsigned>(out[i]));
  return units;
}

TEST(CodePage, GbkTextsBecomeTheirUnits) {
  struct Case {
    std::string text;
    std::vector<unsigned> units;
  } cases[] = {
      {"A", {0x41}},
      {"相册", {0x76F8, 0x518C}},
      {"我的照片", {0x6211, 0x7684, 0x7167, 0x7247}},
      {"A相.mp3", {0x41, 0x76F8, 0x2E, 0x6D, 0x70, 0x33}},
      {"\x80", {0x20AC}},  // code page 936's one single-byte addition
      {std::string("a\0b", 3), {0x61, 0x0, 0x62}},  // a counted text keeps its NUL
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Units(c.text), c.units) << c.text;
    EXPECT_EQ(Units(c.text, kGbk), c.units) << c.text;
  }
}

TEST(CodePage, SizesAndTerminatorAsTheSystemGivesThem) {
  const char* text = "相A";
  EXPECT_EQ(plat::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 3);  // with its NUL
  EXPECT_EQ(plat::MultiByteToWideChar(CP_ACP, 0, text, 3, nullptr, 0), 2);
  WCHAR out[3] = {1, 1, 1};
  ASSERT_EQ(plat::MultiByteToWideChar(CP_ACP, 0, text, -1, out, 3), 3);
  EXPECT_EQ(static_cast<unsigned>(out[0]), 0x76F8u);
  EXPECT_EQ(static_cast<unsigned>(out[1]), 0x41u);
  EXPECT_EQ(static_cast<unsigned>(out[2]), 0u);

  EXPECT_EQ(plat::MultiByteToWideChar(CP_ACP, 0, text, -1, out, 2), 0);
  EXPECT_EQ(plat::GetLastError(), kInsufficientBuffer);
}

TEST(CodePage, BadArgumentsAreRefused) {
  WCHAR out[4];
  struct Case {
    const char* what;
    DWORD flags;
    const char* text;
    int bytes;
    WCHAR* wide;
    int count;
    DWORD error;
  } cases[] = {
      {"no text", 0, nullptr, 3, out, 4, kInvalidParameter},
      {"zero bytes", 0, "A", 0, out, 4, kInvalidParameter},
      {"room without a buffer", 0, "A", 1, nullptr, 4, kInvalidParameter},
      {"negative room", 0, "A", 1, out, -1, kInvalidParameter},
      {"unknown flag", 0x100, "A", 1, out, 4, kInvalidFlags},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::MultiByteToWideChar(CP_ACP, c.flags, c.text, c.bytes, c.wide, c.count), 0)
        << c.what;
    EXPECT_EQ(plat::GetLastError(), c.error) << c.what;
  }
}

TEST(CodePage, ACutCharacterFailsOnlyWhenAskedTo) {
  const std::string cut = "A\xCF";  // the lead byte of a character whose second byte is missing
  WCHAR out[4];
  EXPECT_EQ(plat::MultiByteToWideChar(CP_ACP, kFailOnInvalid, cut.data(), 2, out, 4), 0);
  EXPECT_EQ(plat::GetLastError(), kNoUnicodeTranslation);
  // Otherwise it becomes one unit of the decoder's choice.
  EXPECT_EQ(plat::MultiByteToWideChar(CP_ACP, 0, cut.data(), 2, out, 4), 2);
  EXPECT_EQ(static_cast<unsigned>(out[0]), 0x41u);
#ifndef _WIN32
  EXPECT_EQ(static_cast<unsigned>(out[1]), static_cast<unsigned>('?'));
  EXPECT_EQ(Units("\xFF" "A"), (std::vector<unsigned>{'?', 'A'}));
  // Only the station's code page is known here.
  EXPECT_EQ(plat::MultiByteToWideChar(1252, 0, "A", 1, out, 4), 0);
  EXPECT_EQ(plat::GetLastError(), kInvalidParameter);
#endif
}

}  // namespace
