// The texts of the line, in one place for the plug-in, the host library,
// the station and the report: GBK (code page 936) walked by characters, GBK
// and UTF-8 to and from each other, and connection strings fit to be shown.
// It needs the standard library and the system's own conversion (iconv, or
// the Windows code pages) and nothing else, so that the plug-in's platform
// layer can stand on it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace zvtext {

// --- GBK by characters ---------------------------------------------------
// A lead byte 0x81-0xFE and a trail byte 0x40-0xFE other than 0x7F make one
// character of two bytes; anything else is one byte. A trail byte may equal
// '\\' or '|', so no single-byte search may land on it.

// The bytes of the character at `text`, 1 or 2 (0 when `left` is 0).
size_t GbkCharBytes(const char* text, size_t left);
// Where the last character `c` (a single byte) stands; npos when nowhere.
size_t GbkFindLast(const std::string& text, char c);
// True when `at` starts a character of `text` or is its end, not a trail byte.
bool GbkIsBoundary(const std::string& text, size_t at);
// How many of the first `length` bytes of `text` fit in `room` bytes
// without cutting a character in two.
size_t GbkFit(const char* text, size_t length, size_t room);

// --- UTF-8 -------------------------------------------------------------
constexpr char32_t kReplacement = 0xFFFD;

// The offset of the first byte that starts no well-formed UTF-8 sequence
// (overlong forms, surrogates and values past U+10FFFF are not); npos when
// the whole text is UTF-8.
size_t FirstNonUtf8(const std::string& utf8);
inline bool IsUtf8(const std::string& utf8) { return FirstNonUtf8(utf8) == std::string::npos; }
// UTF-8 to code points; false (with U+FFFD for each bad byte) when it is not UTF-8.
bool DecodeUtf8(const std::string& utf8, std::u32string& out);
void AppendUtf8(std::string& out, char32_t c);
std::string EncodeUtf8(const std::u32string& text);

// --- GBK and Unicode -------------------------------------------------------
// GBK bytes to code points. A byte that starts no character GBK maps
// becomes `replacement`, one per bad byte, so a broken text still shows
// where it broke; false when there was one.
bool DecodeGbk(const char* gbk, size_t bytes, std::u32string& out,
               char32_t replacement = kReplacement);
std::u32string DecodeGbk(const std::string& gbk);
// The UTF-8 form of `bytes` GBK bytes, appended to `out`.
void AppendGbkAsUtf8(const char* gbk, size_t bytes, std::string& out);
std::string GbkToUtf8(const std::string& gbk);
// UTF-8 to GBK. False when the text is not UTF-8 or holds a character GBK
// lacks; `bad` then names the first such character.
bool Utf8ToGbk(const std::string& utf8, std::string& gbk, std::string* bad = nullptr);

// One character set of the system's, character by character: iconv's names
// on Linux ("GBK", "ISO-8859-1"), code pages on Windows ("CP936", "936",
// "GBK"); "UTF-8" on both. Safe for several threads.
class Charset {
 public:
  explicit Charset(const std::string& name);
  ~Charset();
  Charset(const Charset&) = delete;
  Charset& operator=(const Charset&) = delete;

  bool ok() const;
  // The bytes of one character to its code point; false when unmapped.
  bool Decode(const char* bytes, size_t n, char32_t& c) const;
  // One code point to its bytes; false when the set lacks it.
  bool Encode(char32_t c, std::string& bytes) const;

 private:
  struct System;  // the system's converter; none for UTF-8, which needs none
  std::unique_ptr<System> system_;
};

// --- Connection strings ------------------------------------------------------
// A PostgreSQL connection string as it may be shown or logged: the value of
// every password (password=, sslpassword=; quoted or not; in a URI's user
// part or its query) becomes "***", the rest as given. A string it cannot
// read to the end is masked from its first password on.
std::string MaskConninfo(const std::string& conninfo);

}  // namespace zvtext
