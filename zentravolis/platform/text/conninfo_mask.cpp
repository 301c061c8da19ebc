// Read as libpq reads a connection string: "key = value" pairs apart by
// white space, a value quoted with ' or bare, a backslash taking the next
// character as it is; or a URI, postgresql://user:password@host/db?key=value.
#include <algorithm>

#include "text_internal.h"
#include "zv_text.h"

namespace zvtext {
namespace {

constexpr char kMask[] = "***";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool IsPasswordKey(const std::string& key) {
  const std::string k = detail::AsciiUpper(key);
  return k.size() >= 8 && k.compare(k.size() - 8, 8, "PASSWORD") == 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// What is left of a string that could not be read: shown up to the first
// word that names a password, masked from there.
std::string MaskedRest(const std::string& rest) {
  const std::string upper = detail::AsciiUpper(rest);
  const size_t at = upper.find("PASSWORD");
  return at == std::string::npos ? rest : rest.substr(0, at) + kMask;
}

std::string MaskKeywords(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t pairStart = i;
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i == s.size()) {
      out += s.substr(pairStart);
      break;
    }
    const size_t keyStart = i;
    while (i < s.size() && s[i] != '=' && !IsSpace(s[i])) ++i;
    const std::string key = s.substr(keyStart, i - keyStart);
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i == s.size() || s[i] != '=') return out + MaskedRest(s.substr(pairStart));
    ++i;
    while (i < s.size() && IsSpace(s[i])) ++i;
    const size_t valueStart = i;
    bool closed = true;
    if (i < s.size() && s[i] == '\'') {
      closed = false;
      for (++i; i < s.size(); ++i) {
        if (s[i] == '\\') {
          ++i;
        } else if (s[i] == '\'') {
          closed = true;
          ++i;
          break;
        }
      }
      if (i > s.size()) i = s.size();
    } else {
      while (i < s.size() && !IsSpace(s[i])) i += s[i] == '\\' ? 2 : 1;
      if (i > s.size()) i = s.size();
    }
    if (!closed) return out + s.substr(pairStart, valueStart - pairStart) + kMask;
    out += s.substr(pairStart, valueStart - pairStart);
    out += IsPasswordKey(key) ? std::string(kMask) : s.substr(valueStart, i - valueStart);
  }
  return out;
}

std::string MaskUri(const std::string& s, size_t afterScheme) {
  std::string out = s;
  // The user part ends at the last '@': a password holding an '@', a '?'
  // or a '/' that was not written %40, %3F, %2F is still masked whole (at
  // worst with more of the string than the password).
  size_t rest = afterScheme;
  const size_t at = out.rfind('@');
  const size_t colon = out.find(':', afterScheme);
  if (at != std::string::npos && at >= afterScheme && colon < at) {
    out.replace(colon + 1, at - colon - 1, kMask);
    rest = colon + 1 + (sizeof kMask - 1);
  }
  // Parameters after '?' and '&', wherever they are left.
  std::string masked = out.substr(0, rest);
  for (size_t p = rest; p < out.size();) {
    const size_t end = std::min(out.find_first_of("?&", p + 1), out.size());
    std::string piece = out.substr(p, end - p);
    const size_t eq = piece.find('=');
    if ((out[p] == '?' || out[p] == '&') && eq != std::string::npos &&
        IsPasswordKey(PercentDecoded(piece.substr(1, eq - 1))))
      piece = piece.substr(0, eq + 1) + kMask;
    masked += piece;
    p = end;
  }
  return masked;
}

}  // namespace

std::string MaskConninfo(const std::string& conninfo) {
  for (const char* scheme : {"postgresql://", "postgres://"}) {
    const std::string prefix = scheme;
    if (conninfo.compare(0, prefix.size(), prefix) == 0) return MaskUri(conninfo, prefix.size());
  }
  return MaskKeywords(conninfo);
}

}  // namespace zvtext
