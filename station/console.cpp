/*
 * Turns the plug-in's GBK messages and the station's UTF-8 lines into printable terminal lines and
 * keeps a progress line beneath them. Text is decoded to code points, passed through Printable,
 * and encoded and written by Emit, which first erases the progress line. ExpectResultRow arms the
 * next PluginText call to show a laid-out row in place of the message it receives. The public
 * methods that write take `mu_`; Emit, DrawProgress and ClearProgress need it held already. Hold
 * and Release put off Emit's flushing and redrawing over a group of lines.
 */
#include "console.h"

#include <cstdio>

#include "platform/zv_station.h"

namespace zvstation {
namespace {

// The plug-in's column widths, in GBK bytes, which are its cells too.
constexpr int kNameCells = ZV_NAME_COLUMN, kResultCells = ZV_RESULT_COLUMN, kTimeCells = ZV_TIME_COLUMN;

std::u32string TrimRight(std::u32string s) {
  while (!s.empty() && s.back() == U' ') s.pop_back();
  return s;
}

// Measured in cells, not characters: a field of 4 cells in a column of 10 gets 6 blanks. A field
// wider than its column is not cut and pushes the later columns right.
void Pad(std::u32string& line, const std::u32string& field, int cells) {
  line += field;
  for (int w = CellWidth(field); w < cells; ++w) line += U' ';
}

}  // namespace

std::u32string LayoutRow(const TableRow& row) {
  std::u32string line;
  line.reserve(kNameCells + kResultCells + kTimeCells + row.text.size());
  // Printable comes before the measuring, because a caret form is longer than the control
  // character it replaces.
  Pad(line, Printable(row.name), kNameCells);
  Pad(line, Printable(row.result), kResultCells);
  Pad(line, Printable(row.time), kTimeCells);
  line += Printable(row.text);
  // The padding of an empty or blank-ended last column shows nothing.
  return TrimRight(line);
}

std::u32string Printable(const std::u32string& text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c == U'\t') {
      out += U' ';
    } else if (c < 0x20 || c == 0x7F) {
      out += U'^';
      // Adding 0x40 gives the caret letter: ESC, 0x1B, becomes 0x5B, "^[". A line feed becomes
      // "^J", so text of several lines has to be split before it gets here.
      out += static_cast<char32_t>(c == 0x7F ? U'?' : c + 0x40);
    } else if (c >= 0x80 && c < 0xA0) {
      // C1 controls (CSI among them) have no caret form.
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", static_cast<unsigned>(c));
      for (const char* p = hex; *p; ++p) out += static_cast<char32_t>(*p);
    } else {
      out += c;
    }
  }
  return out;
}

std::string PrintableLine(const std::string& utf8) {
  std::u32string text;
  DecodeUtf8(utf8, text);
  return EncodeUtf8(Printable(text));
}

// Members are initialized in declaration order, `opt_` before `encoder_`. The encoder therefore
// reads `opt_.encoding`, as `options` has been moved from by then.
Console::Console(std::ostream& out, Options options)
    : out_(out), opt_(std::move(options)), encoder_(opt_.encoding) {}

void Console::PluginText(const std::string& gbk) {
  std::lock_guard<std::mutex> lock(mu_);
  if (rowExpected_) {
    // The table's rule follows the row at once: both reach the terminal in
    // one write, with the rule's message.
    rowExpected_ = false;
    // The row comes from `row_` and `gbk` goes unused. The unflushed Emit leaves it in the stream
    // until the next line is flushed.
    Emit(LayoutRow(row_), rowFailed_, false);
    if (!rowNote_.empty()) {
      std::u32string note;
      DecodeUtf8(rowNote_, note);
      Emit(Printable(note), false, false);
    }
    return;
  }
  std::u32string text = DecodeGbk(gbk);
  // Messages end in CR LF or LF, or in nothing; each line shows as one line.
  if (!text.empty() && text.back() == U'\n') text.pop_back();
  if (!text.empty() && text.back() == U'\r') text.pop_back();
  size_t start = 0;
  while (true) {
    size_t nl = text.find(U'\n', start);
    std::u32string part = text.substr(start, nl == std::u32string::npos ? std::u32string::npos : nl - start);
    if (!part.empty() && part.back() == U'\r') part.pop_back();
    // "A\r\nB\r\n" shows as "A" and "B", flushed once, with the last part. An empty message still
    // gives one blank line.
    Emit(Printable(part), false, nl == std::u32string::npos);
    if (nl == std::u32string::npos) break;
    start = nl + 1;
  }
}

void Console::ExpectResultRow(TableRow row, bool failed, const std::string& note) {
  std::lock_guard<std::mutex> lock(mu_);
  row_ = std::move(row);
  rowNote_ = note;
  rowFailed_ = failed;
  rowExpected_ = true;
}

void Console::Line(const std::string& utf8) {
  std::lock_guard<std::mutex> lock(mu_);
  std::u32string text;
  DecodeUtf8(utf8, text);
  Emit(Printable(text), false);
}

void Console::SetProgress(const std::string& utf8) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!opt_.progress) return;
  ClearProgress();
  progress_ = utf8;
  itemStart_ = std::chrono::steady_clock::now();
  if (!opt_.redraw && !progress_.empty()) {
    // Without a terminal, each progress text is one plain line.
    std::u32string text;
    DecodeUtf8(progress_, text);
    out_ << encoder_.Encode(Printable(text)) << '\n';
    out_.flush();
    return;
  }
  DrawProgress();
}

void Console::Tick() {
  std::lock_guard<std::mutex> lock(mu_);
  if (opt_.progress && opt_.redraw && !progress_.empty()) DrawProgress();
}

void Console::Emit(const std::u32string& line, bool failed, bool flush) {
  ClearProgress();
  std::string bytes = encoder_.Encode(line);
  // The colour codes are added after Printable and the encoding; earlier, their ESC would have
  // been turned into "^[".
  if (failed && opt_.color) bytes = "\x1b[31m" + bytes + "\x1b[0m";
  out_ << bytes << '\n';
  if (!flush || held_) return;
  DrawProgress();
  out_.flush();
}

void Console::Hold() {
  std::lock_guard<std::mutex> lock(mu_);
  ++held_;
}

void Console::Release() {
  std::lock_guard<std::mutex> lock(mu_);
  // Holds nest: with two of them the first Release brings the count to 1 and shows nothing, the
  // second draws and flushes. A Release without a Hold is ignored.
  if (held_ == 0 || --held_ > 0) return;
  DrawProgress();
  out_.flush();
}

HeldLines::HeldLines(Console& console) : console_(&console) { console.Hold(); }

void HeldLines::Release() {
  if (console_) console_->Release();
  // Cleared so that the destructor, after an explicit Release, does not end a hold that belongs to
  // someone else.
  console_ = nullptr;
}

void Console::DrawProgress() {
  if (!opt_.progress || !opt_.redraw || progress_.empty()) return;
  std::u32string text;
  DecodeUtf8(progress_, text);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - itemStart_).count();
  char t[32];
  std::snprintf(t, sizeof t, " | %.1f s", s);
  for (const char* p = t; *p; ++p) text += static_cast<char32_t>(*p);
  text = Printable(text);
  // Never wider than the terminal: a wrapped line could not be taken back.
  std::u32string cut;
  int cells = 0;
  for (char32_t c : text) {
    int w = CellWidth(c);
    // The last column stays free. At width 80, a two-cell character after 78 cells would make 80,
    // more than 79, and is left out whole.
    if (cells + w > opt_.width - 1) break;
    cut += c;
    cells += w;
  }
  // Overwrites from the line's start and then erases what a longer earlier text left behind, so
  // the line is not blanked between redraws.
  out_ << '\r' << encoder_.Encode(cut) << "\x1b[K";
  out_.flush();
  progressShown_ = true;
}

void Console::ClearProgress() {
  if (!progressShown_) return;
  out_ << "\r\x1b[K";
  progressShown_ = false;
}

}  // namespace zvstation
