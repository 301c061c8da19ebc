// What the operator sees: the plug-in's messages converted from GBK to the
// terminal's encoding, the result table laid out on terminal cells so its
// columns stay aligned, the station's own lines, and a progress line that
// names the handset and the item under way.
#pragma once

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>

#include "text_codec.h"

namespace zvstation {

// An item's line of the plug-in's result table, by its columns, as its
// outcome record gives them. The plug-in fills them to the table's widths in
// bytes of GBK; on a terminal a column is as wide as its characters' cells,
// which need not be their bytes.
struct TableRow {
  std::u32string name, result, time, text;
};

// The row with its columns padded to the table's widths in cells.
std::u32string LayoutRow(const TableRow& row);
// Control characters of a device's text shown in caret form (^[ for ESC),
// so that a reply can never steer the terminal; a tab becomes a blank.
std::u32string Printable(const std::u32string& text);
// The station's rule for every line it writes of its own (a refusal, a
// warning, a reason): UTF-8 text made Printable, so a plan value, a path or
// a device's text can neither break the line nor forge one. Text that is not
// UTF-8 shows U+FFFD where it breaks. Printable text comes back unchanged.
std::string PrintableLine(const std::string& utf8);

class Console;

// Holds a console's lines from its making to Release (or its end).
class HeldLines {
 public:
  explicit HeldLines(Console& console);
  ~HeldLines() { Release(); }
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;
  void Release();

 private:
  Console* console_;
};

class Console {
 public:
  struct Options {
    bool color = false;     // failed result lines in red
    bool progress = false;  // keep a progress line under the output
    bool redraw = false;    // the progress line is redrawn in place (a terminal)
    int width = 80;         // terminal width, for the progress line
    std::string encoding;   // "" : the locale's
  };

  Console(std::ostream& out, Options options);

  bool ok() const { return encoder_.ok(); }
  const std::string& encoding() const { return encoder_.name(); }

  // One message of the plug-in, as the callback received it.
  void PluginText(const std::string& gbk);
  // The plug-in's next message is an item's result line, of this row: it is
  // shown laid out on cells, in red when `failed`, and `note` (UTF-8), when
  // given, on the line after it.
  void ExpectResultRow(TableRow row, bool failed, const std::string& note = std::string());
  // One line of the station's own, UTF-8.
  void Line(const std::string& utf8);
  // The progress line's text (UTF-8); "" takes it away. The item's clock
  // starts with each new text.
  void SetProgress(const std::string& utf8);
  // Redraws the progress line with the time the item has taken so far.
  void Tick();
  // Whether Tick does anything: a progress line redrawn in place.
  bool ticks() const { return opt_.progress && opt_.redraw; }
  // Lines shown between Hold and Release go out together at the Release: a
  // handset's closing lines are one report.
  void Hold();
  void Release();

 private:
  // One finished line; unless `flush`, it waits for the next one.
  void Emit(const std::u32string& line, bool failed, bool flush = true);
  void DrawProgress();
  void ClearProgress();

  std::ostream& out_;
  Options opt_;
  TerminalEncoder encoder_;
  std::mutex mu_;
  std::string progress_;
  bool rowExpected_ = false;
  bool rowFailed_ = false;
  TableRow row_;
  std::string rowNote_;
  bool progressShown_ = false;
  int held_ = 0;
  std::chrono::steady_clock::time_point itemStart_;
};

}  // namespace zvstation
