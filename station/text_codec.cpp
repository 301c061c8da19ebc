#include "text_codec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#include <langinfo.h>
#endif

namespace zvstation {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

#ifndef _WIN32
// One open converter per direction, shared: iconv_open reads tables from disk.
struct Iconv {
  Iconv(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t cd;
  std::mutex mu;
};

Iconv& GbkToUtf32() {
  static Iconv c("UTF-32LE", "GBK");
  return c;
}
Iconv& Utf32ToGbk() {
  static Iconv c("GBK", "UTF-32LE");
  return c;
}

// One character through a converter; false when it has no mapping.
bool ConvertOne(iconv_t cd, const char* in, size_t inLen, std::string& out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buf[16];
  char* inPtr = const_cast<char*>(in);
  char* outPtr = buf;
  size_t outLeft = sizeof buf;
  if (iconv(cd, &inPtr, &inLen, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLen != 0)
    return false;
  // Flush a stateful encoding's shift back to its initial state.
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out.assign(buf, sizeof buf - outLeft);
  return true;
}
#endif

// A GBK unit (one or two bytes) to its code point; 0 when unmapped.
char32_t GbkUnit(const unsigned char* p, size_t n) {
#ifdef _WIN32
  wchar_t w[2];
  int got = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(p),
                                static_cast<int>(n), w, 2);
  return got == 1 ? static_cast<char32_t>(w[0]) : 0;
#else
  Iconv& c = GbkToUtf32();
  if (!c.ok()) return 0;
  std::lock_guard<std::mutex> lock(c.mu);
  // Every message of the plug-in goes through here, a few hundred units a
  // handset from a few dozen distinct ones: each unit is converted once.
  static constexpr char32_t kUnknown = 0xFFFFFFFF;
  static std::vector<char32_t> known;
  const size_t key = n == 2 ? static_cast<size_t>(p[0]) << 8 | p[1] : 0;
  if (key) {
    if (known.empty()) known.assign(0x10000, kUnknown);
    if (known[key] != kUnknown) return known[key];
  }
  std::string out;
  char32_t unit = 0;
  if (ConvertOne(c.cd, reinterpret_cast<const char*>(p), n, out) && out.size() == 4) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(out.data());
    unit = static_cast<char32_t>(u[0] | u[1] << 8 | u[2] << 16 | static_cast<uint32_t>(u[3]) << 24);
  }
  if (key) known[key] = unit;
  return unit;
#endif
}

// A code point to GBK bytes; false when GBK lacks it.
bool GbkOf(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.assign(1, static_cast<char>(c));
    return true;
  }
#ifdef _WIN32
  if (c > 0xFFFF) return false;  // GBK has nothing outside the BMP
  wchar_t w = static_cast<wchar_t>(c);
  char buf[4];
  BOOL defaulted = FALSE;
  int n = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, &w, 1, buf, sizeof buf, nullptr, &defaulted);
  if (n <= 0 || defaulted) return false;
  out.assign(buf, static_cast<size_t>(n));
  return true;
#else
  Iconv& cv = Utf32ToGbk();
  if (!cv.ok()) return false;
  unsigned char in[4] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                         static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 24)};
  std::lock_guard<std::mutex> lock(cv.mu);
  return ConvertOne(cv.cd, reinterpret_cast<const char*>(in), 4, out);
#endif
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

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool IsUtf8Name(const std::string& name) {
  std::string n = Upper(name);
  return n == "UTF-8" || n == "UTF8";
}

}  // namespace

std::u32string DecodeGbk(const std::string& gbk) {
  std::u32string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(gbk.data());
  size_t n = gbk.size();
  for (size_t i = 0; i < n;) {
    unsigned char b = p[i];
    if (b < 0x80) {
      out += static_cast<char32_t>(b);
      ++i;
      continue;
    }
    // Lead bytes 81..FE take a trail byte 40..7E or 80..FE.
    if (b >= 0x81 && b <= 0xFE && i + 1 < n && p[i + 1] >= 0x40 && p[i + 1] <= 0xFE &&
        p[i + 1] != 0x7F) {
      char32_t c = GbkUnit(p + i, 2);
      if (c) {
        out += c;
        i += 2;
        continue;
      }
    }
    out += kReplacement;
    ++i;
  }
  return out;
}

bool DecodeUtf8(const std::string& utf8, std::u32string& out) {
  out.clear();
  bool valid = true;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    unsigned char b = p[i];
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    bool ok = len > 0 && i + static_cast<size_t>(len) <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (c < kMin[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)) ok = false;
    if (!ok) {
      out += kReplacement;
      valid = false;
      ++i;
      continue;
    }
    out += c;
    i += static_cast<size_t>(len);
  }
  return valid;
}

std::string EncodeUtf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) AppendUtf8(out, c);
  return out;
}

bool Utf8ToGbk(const std::string& utf8, std::string& gbk, std::string* bad) {
  std::u32string text;
  if (!DecodeUtf8(utf8, text)) {
    if (bad) *bad = "a byte sequence that is not UTF-8";
    return false;
  }
  std::string out, one;
  for (char32_t c : text) {
    if (!GbkOf(c, one)) {
      if (bad) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        std::string shown;
        AppendUtf8(shown, c);
        *bad = "\"" + shown + "\" (" + code + ")";
      }
      return false;
    }
    out += one;
  }
  gbk = out;
  return true;
}

int CellWidth(char32_t c) {
  if (c == 0) return 0;
  // Combining marks and zero-width characters take no cell of their own.
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
      (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0x200B && c <= 0x200F))
    return 0;
  // East Asian Wide (W) and Fullwidth (F) blocks.
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
      (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
      (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
      (c >= 0x20000 && c <= 0x2FFFD) || (c >= 0x30000 && c <= 0x3FFFD))
    return 2;
  return 1;
}

int CellWidth(const std::u32string& text) {
  int w = 0;
  for (char32_t c : text) w += CellWidth(c);
  return w;
}

TerminalEncoder::TerminalEncoder(const std::string& name) : name_(name) {
#ifdef _WIN32
  // The station writes UTF-8 unless told otherwise ("CP936", "936", ...).
  if (name_.empty()) name_ = "UTF-8";
  utf8_ = IsUtf8Name(name_);
  if (!utf8_) {
    std::string digits = Upper(name_);
    if (digits.rfind("CP", 0) == 0) digits = digits.substr(2);
    UINT cp = static_cast<UINT>(std::strtoul(digits.c_str(), nullptr, 10));
    CPINFO info;
    ok_ = cp != 0 && GetCPInfo(cp, &info);
    converter_ = reinterpret_cast<void*>(static_cast<uintptr_t>(cp));
  }
#else
  if (name_.empty()) {
    std::string codeset = nl_langinfo(CODESET);
    // The C locale's "ANSI_X3.4-1968" means no locale was chosen, not that
    // the terminal is 7-bit.
    name_ = codeset.empty() || codeset == "ANSI_X3.4-1968" ? "UTF-8" : codeset;
  }
  utf8_ = IsUtf8Name(name_);
  if (!utf8_) {
    iconv_t cd = iconv_open(name_.c_str(), "UTF-32LE");
    ok_ = cd != reinterpret_cast<iconv_t>(-1);
    if (ok_) converter_ = cd;
  }
#endif
}

TerminalEncoder::~TerminalEncoder() {
#ifndef _WIN32
  if (converter_) iconv_close(static_cast<iconv_t>(converter_));
#endif
}

std::string TerminalEncoder::Encode(const std::u32string& text) const {
  if (utf8_ || !ok_) return EncodeUtf8(text);
  std::string out, one;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
#ifdef _WIN32
    bool mapped = false;
    if (c <= 0xFFFF) {
      wchar_t w = static_cast<wchar_t>(c);
      char buf[8];
      BOOL defaulted = FALSE;
      UINT cp = static_cast<UINT>(reinterpret_cast<uintptr_t>(converter_));
      int n = WideCharToMultiByte(cp, 0, &w, 1, buf, sizeof buf, nullptr,
                                  cp == CP_UTF7 ? nullptr : &defaulted);
      if (n > 0 && !defaulted) {
        out.append(buf, static_cast<size_t>(n));
        mapped = true;
      }
    }
#else
    unsigned char in[4] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                           static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 24)};
    bool mapped = ConvertOne(static_cast<iconv_t>(converter_), reinterpret_cast<const char*>(in), 4, one);
    if (mapped) out += one;
#endif
    if (!mapped) out += '?';
  }
  return out;
}

}  // namespace zvstation
