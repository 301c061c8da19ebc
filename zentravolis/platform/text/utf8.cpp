#include "text_internal.h"
#include "zv_text.h"

namespace zvtext {
namespace {

// The length of the well-formed sequence at `p`, or 0; its code point in `c`.
size_t Utf8Sequence(const unsigned char* p, size_t left, char32_t& c) {
  const unsigned char b = p[0];
  const size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || len > left) return 0;
  c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
  for (size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[k] & 0x3F);
  }
  static const char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  return len;
}

}  // namespace

size_t FirstNonUtf8(const std::string& utf8) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
  char32_t c = 0;
  for (size_t i = 0; i < utf8.size();) {
    const size_t len = Utf8Sequence(p + i, utf8.size() - i, c);
    if (len == 0) return i;
    i += len;
  }
  return std::string::npos;
}

bool DecodeUtf8(const std::string& utf8, std::u32string& out) {
  out.clear();
  out.reserve(utf8.size());
  bool valid = true;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    const size_t len = Utf8Sequence(p + i, utf8.size() - i, c);
    if (len == 0) {
      out += kReplacement;
      valid = false;
      ++i;
      continue;
    }
    out += c;
    i += len;
  }
  return valid;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string EncodeUtf8(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) AppendUtf8(out, c);
  return out;
}

namespace detail {

std::string AsciiUpper(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool IsUtf8Name(const std::string& name) {
  const std::string upper = AsciiUpper(name);
  return upper == "UTF-8" || upper == "UTF8";
}

bool DecodeOneUtf8(const char* bytes, size_t n, char32_t& c) {
  return n > 0 && Utf8Sequence(reinterpret_cast<const unsigned char*>(bytes), n, c) == n;
}

bool EncodeOneUtf8(char32_t c, std::string& bytes) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  bytes.clear();
  AppendUtf8(bytes, c);
  return true;
}

}  // namespace detail
}  // namespace zvtext
