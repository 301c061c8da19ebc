// The reply judge of the plug-in's own requests: whole lines, in order.
#include <cstring>

#include "transport/command_transaction.h"

namespace transport {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool Holds(const char* line, size_t len, const char* word) {
  const size_t n = std::strlen(word);
  for (size_t i = 0; i + n <= len; ++i)
    if (std::memcmp(line + i, word, n) == 0) return true;
  return false;
}

}  // namespace

int JudgeReplyLine(const char* line, size_t len, ReplyForm form) {
  if (Holds(line, len, "ERROR")) return AT_ERROR;
  int words = 0;
  bool ok = false;
  bool k = false;
  for (size_t i = 0; i < len;) {
    while (i < len && Blank(line[i])) ++i;
    if (i == len) break;
    size_t end = i;
    while (end < len && !Blank(line[end])) ++end;
    ++words;
    const size_t n = end - i;
    if (n == 2 && line[i] == 'O' && line[i + 1] == 'K') ok = true;
    if (n == 1 && line[i] == 'K') k = true;
    i = end;
  }
  if (words == 1 && (ok || k)) return AT_OK;  // "K": the 'O' was lost on the line
  if (form == ReplyForm::Fixture && ok) return AT_OK;
  return kNoVerdict;
}

int ReplyJudge::Look(const char* text, size_t len) {
  for (;;) {
    if (scan_ < next_) scan_ = next_;
    const char* cr = nullptr;
    for (size_t i = scan_; i + 1 < len; ++i) {
      if (text[i] == '\r' && text[i + 1] == '\n') {
        cr = text + i;
        break;
      }
    }
    if (!cr) {
      // The CR of a CR LF may be the last byte so far: look at it again.
      scan_ = len > next_ ? len - 1 : next_;
      return kNoVerdict;
    }
    const size_t start = next_;
    const size_t end = static_cast<size_t>(cr - text);
    next_ = end + 2;
    const int verdict = JudgeReplyLine(text + start, end - start, form_);
    if (verdict != kNoVerdict) {
      lineStart_ = start;
      lineEnd_ = end;
      return verdict;
    }
  }
}

}  // namespace transport
