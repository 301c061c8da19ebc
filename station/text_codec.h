// Texts between the plug-in, the plan and the terminal: the plug-in speaks
// GBK (code page 936), plans are UTF-8, and the terminal has its own
// encoding. Columns are counted in terminal cells, not bytes.
#pragma once

#include <string>

namespace zvstation {

// GBK bytes to code points. A byte sequence that is not GBK becomes U+FFFD,
// one per bad byte, so a broken text still shows where it broke.
std::u32string DecodeGbk(const std::string& gbk);

// UTF-8 to code points; false (with U+FFFD in place) when it is not UTF-8.
bool DecodeUtf8(const std::string& utf8, std::u32string& out);
std::string EncodeUtf8(const std::u32string& text);

// UTF-8 to GBK, for plan values that the plug-in reads in its code page.
// False when the text is not UTF-8 or holds a character GBK lacks; `bad`
// then names the first such character.
bool Utf8ToGbk(const std::string& utf8, std::string& gbk, std::string* bad = nullptr);

// Terminal cells of a character: 2 for East Asian wide and full-width
// characters, 0 for combining marks, 1 otherwise (ambiguous ones too, as
// most terminals outside East Asia show them).
int CellWidth(char32_t c);
int CellWidth(const std::u32string& text);

// Turns code points into the terminal's bytes. A character the encoding
// lacks becomes "?".
class TerminalEncoder {
 public:
  // `name` as iconv knows it ("UTF-8", "GBK", "ISO-8859-1"); "" takes the
  // locale's, with UTF-8 for the C/POSIX locale (which says nothing about the
  // terminal, and today's terminals are UTF-8).
  explicit TerminalEncoder(const std::string& name = "");
  ~TerminalEncoder();
  TerminalEncoder(const TerminalEncoder&) = delete;
  TerminalEncoder& operator=(const TerminalEncoder&) = delete;

  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  std::string Encode(const std::u32string& text) const;

 private:
  std::string name_;
  bool utf8_ = true;
  bool ok_ = true;
  void* converter_ = nullptr;  // iconv_t, or the Windows code page number
};

}  // namespace zvstation
