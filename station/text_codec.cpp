#include "text_codec.h"

#ifndef _WIN32
#include <langinfo.h>
#endif

namespace zvstation {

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

namespace {

std::string TerminalCharsetName(const std::string& name) {
  if (!name.empty()) return name;
#ifdef _WIN32
  // The station writes UTF-8 unless told otherwise ("CP936", "936", ...).
  return "UTF-8";
#else
  const std::string codeset = nl_langinfo(CODESET);
  // The C locale's "ANSI_X3.4-1968" means no locale was chosen, not that
  // the terminal is 7-bit.
  return codeset.empty() || codeset == "ANSI_X3.4-1968" ? "UTF-8" : codeset;
#endif
}

}  // namespace

TerminalEncoder::TerminalEncoder(const std::string& name)
    : name_(TerminalCharsetName(name)), charset_(std::make_unique<zvtext::Charset>(name_)) {}

std::string TerminalEncoder::Encode(const std::u32string& text) const {
  if (!charset_->ok()) return EncodeUtf8(text);
  std::string out, one;
  out.reserve(text.size() * 2);
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (charset_->Encode(c, one)) {
      out += one;
    } else {
      out += '?';
    }
  }
  return out;
}

}  // namespace zvstation
