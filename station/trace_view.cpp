/*
 * Queues the serial bytes a callback reports and later prints them as trace lines. OnBytes only
 * appends to pending_ under mu_. Flush takes the whole queue in one swap and formats it after the
 * lock is released, so slow console output does not hold up the callback. Times count from the
 * first entry ever flushed, not from zero.
 */
#include "trace_view.h"

#include <cstdio>

#include "console.h"
#include "floor_accounting.h"
#include "run_report.h"

namespace zvstation {

std::string TraceText(const std::string& bytes) {
  std::string out, run;
  auto flush = [&] {
    if (!run.empty()) out += Shown(run);
    run.clear();
  };
  // Unsigned, so bytes from 0x80 up pass the test below and stay in the run, and Shown gets a
  // multi-byte character whole.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c != 0x7F) {
      run += static_cast<char>(c);
      continue;
    }
    flush();
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  flush();
  return out;
}

void ZV_CALL TraceView::OnBytes(void* context, int port, int direction, int path, const char* bytes, int length,
                                 unsigned int tick) {
  if (!context || !bytes || length <= 0) return;
  TraceView* v = static_cast<TraceView*>(context);
  std::lock_guard<std::mutex> lock(v->mu_);
  // Reads come in pieces at each poll; pieces of one direction and path in
  // a row are one entry until a line ends.
  if (!v->pending_.empty()) {
    Entry& last = v->pending_.back();
    if (last.port == port && last.direction == direction && last.path == path && !last.bytes.empty() &&
        last.bytes.back() != '\n') {
      // The joined entry keeps the tick of its first piece.
      last.bytes.append(bytes, static_cast<size_t>(length));
      return;
    }
  }
  v->pending_.push_back({port, direction, path, std::string(bytes, static_cast<size_t>(length)), tick});
}

void TraceView::Flush() {
  std::vector<Entry> entries;
  {
    std::lock_guard<std::mutex> lock(mu_);
    entries.swap(pending_);
    if (!entries.empty() && !started_) {
      started_ = true;
      firstTick_ = entries.front().tick;
    }
  }
  for (const Entry& e : entries) {
    // The unsigned difference survives a wrap of the tick counter: first 4294967290 and now 10
    // give 16, shown as 0.016.
    const double t = static_cast<double>(static_cast<unsigned int>(e.tick - firstTick_)) / 1000.0;
    console_->Line("  trace| " + Fixed(t, 3) + " COM" + std::to_string(e.port) + " " +
                   (e.path ? "fixture" : "handset") + (e.direction == 0 ? " > " : " < ") + TraceText(e.bytes));
  }
}

}  // namespace zvstation
