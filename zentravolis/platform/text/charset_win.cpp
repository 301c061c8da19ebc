// Character sets through the system's code pages.
#include <windows.h>

#include <cstdlib>

#include "text_internal.h"
#include "zv_text.h"

namespace zvtext {
namespace {

// "GBK", "CP936" or "936" to 936; 0 for a name that is no code page.
UINT CodePageOf(const std::string& name) {
  std::string digits = detail::AsciiUpper(name);
  if (digits == "GBK") return 936;
  if (digits.rfind("CP", 0) == 0) digits = digits.substr(2);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<UINT>(std::strtoul(digits.c_str(), nullptr, 10));
}

// A few code pages (UTF-7, ISO-2022 and the like) take no flags and no
// default-character report at all.
bool RefusedTheFlags() {
  const DWORD e = ::GetLastError();
  return e == ERROR_INVALID_FLAGS || e == ERROR_INVALID_PARAMETER;
}

bool IsHigh(wchar_t w) { return w >= 0xD800 && w <= 0xDBFF; }
bool IsLow(wchar_t w) { return w >= 0xDC00 && w <= 0xDFFF; }

}  // namespace

struct Charset::System {
  UINT codePage = 0;
};

Charset::Charset(const std::string& name) {
  if (detail::IsUtf8Name(name)) return;
  system_ = std::make_unique<System>();
  system_->codePage = CodePageOf(name);
}

Charset::~Charset() = default;

bool Charset::ok() const {
  CPINFO info;
  return !system_ || (system_->codePage != 0 && ::GetCPInfo(system_->codePage, &info));
}

bool Charset::Decode(const char* bytes, size_t n, char32_t& c) const {
  if (!system_) return detail::DecodeOneUtf8(bytes, n, c);
  const UINT cp = system_->codePage;
  if (cp == 0 || n == 0 || n > 8) return false;
  wchar_t w[4];
  const int len = static_cast<int>(n);
  int got = ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes, len, w, 4);
  if (got == 0 && RefusedTheFlags()) got = ::MultiByteToWideChar(cp, 0, bytes, len, w, 4);
  if (got == 1 && !IsHigh(w[0]) && !IsLow(w[0])) {
    c = static_cast<char32_t>(w[0]);
    return true;
  }
  if (got == 2 && IsHigh(w[0]) && IsLow(w[1])) {
    c = 0x10000 + ((static_cast<char32_t>(w[0]) - 0xD800) << 10) + (static_cast<char32_t>(w[1]) - 0xDC00);
    return true;
  }
  return false;
}

bool Charset::Encode(char32_t c, std::string& bytes) const {
  if (!system_) return detail::EncodeOneUtf8(c, bytes);
  const UINT cp = system_->codePage;
  if (cp == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  wchar_t w[2];
  int units = 1;
  if (c < 0x10000) {
    w[0] = static_cast<wchar_t>(c);
  } else {
    w[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    w[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    units = 2;
  }
  char out[16];
  BOOL defaulted = FALSE;
  int n = ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w, units, out, sizeof out, nullptr, &defaulted);
  if (n == 0 && RefusedTheFlags()) n = ::WideCharToMultiByte(cp, 0, w, units, out, sizeof out, nullptr, nullptr);
  if (n <= 0 || defaulted) return false;
  bytes.assign(out, static_cast<size_t>(n));
  return true;
}

}  // namespace zvtext
