// Texts between the plug-in, the plan and the terminal: the plug-in speaks
// GBK (code page 936), plans are UTF-8, and the terminal has its own
// encoding. Columns are counted in terminal cells, not bytes.
#pragma once

#include <memory>
#include <string>

#include "zv_text.h"

namespace zvstation {

// The line's text rules (zv_text.h), under the names the station uses.
using zvtext::DecodeGbk;
using zvtext::DecodeUtf8;
using zvtext::EncodeUtf8;
using zvtext::Utf8ToGbk;

// Terminal cells of a character: 2 for East Asian wide and full-width
// characters, 0 for combining marks, 1 otherwise (ambiguous ones too, as
// most terminals outside East Asia show them).
int CellWidth(char32_t c);
int CellWidth(const std::u32string& text);

// Turns code points into the terminal's bytes. A character the encoding
// lacks becomes "?".
class TerminalEncoder {
 public:
  // `name` as the system knows it (zvtext::Charset: "UTF-8", "GBK",
  // "ISO-8859-1"; "CP936" on Windows); "" takes the locale's, with UTF-8 for
  // the C/POSIX locale (which says nothing about the terminal, and today's
  // terminals are UTF-8), and UTF-8 on Windows.
  explicit TerminalEncoder(const std::string& name = "");

  bool ok() const { return charset_->ok(); }
  const std::string& name() const { return name_; }
  // A text the encoding cannot be had for comes out as UTF-8.
  std::string Encode(const std::u32string& text) const;

 private:
  std::string name_;
  std::unique_ptr<zvtext::Charset> charset_;
};

}  // namespace zvstation
