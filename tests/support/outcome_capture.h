// The outcome records a host's observer gets through the OutcomeSetObserver
// export, kept for a test to read back. Listen() after every plug-in reset:
// the reset forgets the observer.
#pragma once

#include <string>
#include <vector>

#include "exports/zv_exports.h"

namespace zvtest {

struct OutcomeCapture {
  std::vector<ZvOutcome> records;

  void Listen() { OutcomeSetObserver(&OutcomeCapture::Observe, this); }
  static void ZV_CALL Observe(void* context, const ZvOutcome* record) {
    static_cast<OutcomeCapture*>(context)->records.push_back(*record);
  }
};

// The last line of a device's reply bytes, without its CR LF: the line that
// decided a request whose reply ends with its verdict.
inline std::string LastLine(std::string bytes) {
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  const size_t at = bytes.rfind("\r\n");
  return at == std::string::npos ? bytes : bytes.substr(at + 2);
}

}  // namespace zvtest
