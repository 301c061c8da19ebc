#include <cstdio>
#include <mutex>
#include <vector>

#include "zv_text.h"

namespace zvtext {
namespace {

// Code page 936's one single-byte character beyond ASCII.
constexpr unsigned char kEuroByte = 0x80;
constexpr char32_t kEuro = 0x20AC;

const Charset& Gbk() {
  static const Charset gbk("GBK");
  return gbk;
}

// Two-byte characters to code points, 0 where GBK maps none. Every text of
// the plug-in passes here, a few hundred characters a handset from a few
// dozen distinct ones: each is asked of the system once.
class PairTable {
 public:
  // Holds the table for one text's lookups.
  std::unique_lock<std::mutex> Hold() { return std::unique_lock<std::mutex>(mu_); }
  char32_t Lookup(const unsigned char* p) {
    if (known_.empty()) known_.assign(0x10000, kUnknown);
    char32_t& slot = known_[static_cast<size_t>(p[0]) << 8 | p[1]];
    if (slot == kUnknown) {
      char32_t c = 0;
      slot = Gbk().Decode(reinterpret_cast<const char*>(p), 2, c) ? c : 0;
    }
    return slot;
  }

 private:
  static constexpr char32_t kUnknown = 0xFFFFFFFF;
  std::mutex mu_;
  std::vector<char32_t> known_;
};

PairTable& Pairs() {
  static PairTable table;
  return table;
}

}  // namespace

bool DecodeGbk(const char* gbk, size_t bytes, std::u32string& out, char32_t replacement) {
  bool valid = true;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(gbk);
  out.reserve(out.size() + bytes);
  std::unique_lock<std::mutex> held;
  for (size_t i = 0; i < bytes;) {
    const unsigned char b = p[i];
    if (b < 0x80 || b == kEuroByte) {
      out += b == kEuroByte ? kEuro : static_cast<char32_t>(b);
      ++i;
      continue;
    }
    if (GbkCharBytes(gbk + i, bytes - i) == 2) {
      if (!held) held = Pairs().Hold();
      if (const char32_t c = Pairs().Lookup(p + i)) {
        out += c;
        i += 2;
        continue;
      }
    }
    out += replacement;
    valid = false;
    ++i;
  }
  return valid;
}

std::u32string DecodeGbk(const std::string& gbk) {
  std::u32string out;
  DecodeGbk(gbk.data(), gbk.size(), out);
  return out;
}

void AppendGbkAsUtf8(const char* gbk, size_t bytes, std::string& out) {
  std::u32string text;
  DecodeGbk(gbk, bytes, text);
  for (char32_t c : text) AppendUtf8(out, c);
}

std::string GbkToUtf8(const std::string& gbk) {
  std::string out;
  AppendGbkAsUtf8(gbk.data(), gbk.size(), out);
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
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    if (!Gbk().Encode(c, one)) {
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

}  // namespace zvtext
