// Picture buffers: decoding of file-read replies, the JPEG marker check
// before a picture is stored, the comparison with a reference.
#include <gtest/gtest.h>

#include <filesystem>

#include "camera/picture_buffer.h"
#include "support/temp_dir.h"

namespace {

using camera::DataBuffer;
using camera::HexImageBuffer;

std::string Bytes(const DataBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), static_cast<size_t>(b.size()));
}

// The reply as it lies in the zero-filled picture reply buffer.
std::string InArea(const std::string& reply, size_t area = 64) {
  // The area keeps its full length as long as the reply fits, so a 13-character reply is followed
  // by 51 zero bytes. A reply longer than the area would come back whole, without padding.
  std::string a(area, '\0');
  a.replace(0, reply.size(), reply);
  return a;
}

// Quotes are taken in pairs, so in the row with adjacent quotes the eight quotes make four runs:
// empty, FFD8, empty, FFD9. In the last row nine digits give four bytes and a lone A, decoded as
// 0x0A; the picture then ends in D9 0A instead of FF D9 and is refused.
TEST(HexImageBuffer, DecodesEveryQuotedRunInOrder) {
  const struct {
    const char* what;
    std::string reply;
    // Rows with a zero byte give their length of 4 explicitly, because a string built from the
    // bare literal would stop at the zero.
    std::string bytes;
    bool saved;
  } cases[] = {
      {"one run", InArea("\r\n+EFSR: \"FFD8FFD9\"\r\nOK\r\n"), "\xFF\xD8\xFF\xD9", true},
      {"two runs", InArea("\r\n+EFSR: \"FFD8\"\r\n+EFSR: \"FFD9\"\r\nOK\r\n"), "\xFF\xD8\xFF\xD9", true},
      {"lower case", InArea("+EFSR: \"ffd8a0ffd9\"\r\n"), "\xFF\xD8\xA0\xFF\xD9", true},
      {"adjacent quotes add nothing", InArea("\"\"\"FFD8\"\"\"\"FFD9\""), "\xFF\xD8\xFF\xD9", true},
      {"no end marker", InArea("+EFSR: \"FFD8FF00\"\r\nOK\r\n"), std::string("\xFF\xD8\xFF\x00", 4), false},
      {"no start marker", InArea("+EFSR: \"00D8FFD9\"\r\n"), std::string("\x00\xD8\xFF\xD9", 4), false},
      {"an odd digit decodes alone", InArea("\"FFD8FFD9A\""), "\xFF\xD8\xFF\xD9\x0A", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zvtest::TempDir dir;
    // The length handed over is the whole area, zero padding included; the padding must add
    // nothing to the decoded bytes.
    HexImageBuffer b(c.reply.data(), c.reply.size());
    EXPECT_EQ(Bytes(b), c.bytes);
    EXPECT_EQ(b.SaveJpeg("photo.jpg"), c.saved);
    // A refused picture leaves no file, also where an older one lay.
    zvtest::WriteBytes("old.jpg", "\xFF\xD8 old \xFF\xD9");
    EXPECT_EQ(b.SaveJpeg("old.jpg"), c.saved);
    EXPECT_EQ(std::filesystem::exists("photo.jpg"), c.saved);
    EXPECT_EQ(std::filesystem::exists("old.jpg"), c.saved);
    if (c.saved) {
      EXPECT_EQ(zvtest::ReadBytes("photo.jpg"), c.bytes);
    }
  }
}

TEST(HexImageBuffer, WithoutWholeQuotedTextTheRawReplyStays) {
  // The third reply has three quotes: one whole run, then a run that is opened and never closed.
  // The buffer must hold the raw reply then, not the three bytes of the first run, and a hexLength
  // of 0 tells that nothing was decoded.
  for (const std::string& reply : {InArea("\r\nOK\r\n"), InArea("+EFSR: \"FFD8FFD9"),
                                  std::string("+EFSR: \"FFD8FF\"\r\n+EFSR: \"D9")}) {
    zvtest::TempDir dir;
    HexImageBuffer b(reply.data(), reply.size());
    EXPECT_EQ(Bytes(b), reply);
    EXPECT_EQ(b.hexLength(), 0);
    EXPECT_FALSE(b.SaveJpeg("photo.jpg"));
  }
}

TEST(HexImageBuffer, OnlyTheGivenLengthIsRead) {
  // The automatic comparison hands over a prefix of the reply area.
  const std::string reply = InArea("\"FFD8\"\"FFD9\"");
  HexImageBuffer whole(reply.data(), reply.size());
  // Six characters are exactly the first run with both its quotes.
  HexImageBuffer part(reply.data(), 6);
  EXPECT_EQ(Bytes(whole), "\xFF\xD8\xFF\xD9");
  EXPECT_EQ(Bytes(part), "\xFF\xD8");
}

TEST(HexImageBuffer, HexToValueReadsFourDigitsRightAligned) {
  EXPECT_EQ(camera::HexToValue("FF", 2), 0x00FF);
  EXPECT_EQ(camera::HexToValue("fF", 2), 0x00FF);
  // Digits after the fourth are ignored: of "1a2B3" only 1A2B counts. Fewer than four fill the low
  // end, so "7" gives 0x0007.
  EXPECT_EQ(camera::HexToValue("1a2B3", 5), 0x1A2B);
  EXPECT_EQ(camera::HexToValue("7", 1), 0x0007);
  // 16 << 4 is 0x100, so the low byte expected is 0; the mask leaves the upper byte unchecked.
  EXPECT_EQ(camera::HexToValue("G0", 2) & 0xFF, (16 << 4) & 0xFF);  // 'G' - 55 = 16, no complaint
}

TEST(HexImageBuffer, AFileThatCannotBeCreatedIsRefused) {
  zvtest::TempDir dir;
  // The picture has both markers, so the refusal can only come from creating the file.
  const std::string reply = InArea("\"FFD8FFD9\"");
  HexImageBuffer b(reply.data(), reply.size());
  EXPECT_FALSE(b.SaveJpeg("no-such-folder\\photo.jpg"));
}

TEST(DataBuffer, FilesAndComparison) {
  zvtest::TempDir dir;
  const std::string hundred(100, 'x');
  zvtest::WriteBytes("ref.jpg", hundred);
  DataBuffer file("ref.jpg");
  EXPECT_EQ(Bytes(file), hundred);
  DataBuffer same(hundred.data(), 100);
  // The joined string is gone after this statement, so the comparisons below rely on the buffer
  // having its own copy of the bytes. The same goes for the next buffer, which differs in its last
  // byte only.
  DataBuffer longer((hundred + "x").data(), 101);
  DataBuffer other((std::string(99, 'x') + "y").data(), 100);
  DataBuffer missing("missing.jpg");
  DataBuffer empty(nullptr, 0);
  EXPECT_TRUE(camera::SameContent(file, same));
  EXPECT_FALSE(camera::SameContent(file, longer));  // 100 against 101 bytes
  EXPECT_FALSE(camera::SameContent(longer, file));
  EXPECT_FALSE(camera::SameContent(file, other));
  EXPECT_EQ(missing.size(), 0);
  EXPECT_FALSE(camera::SameContent(missing, file));
  // A file that is missing reads as zero bytes and so equals an empty picture; a caller that must
  // tell the two apart has to check for the file itself.
  EXPECT_TRUE(camera::SameContent(missing, empty));
  // Nothing holds the file: it can go at once.
  EXPECT_TRUE(std::filesystem::remove("ref.jpg"));
}

}  // namespace
