// --trace: every line the plug-in writes to or reads from each port, as its
// platform layer reports it, shown with its time and the serial path it
// went on. The plug-in's thread only copies into a queue; the lines are
// shown before the next message or station line, and by the ticking thread
// during long waits, so no wait of the plug-in gets longer.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "plugin_binding.h"

namespace zvstation {

class Console;

// "HW@GETVER\r\n" and GBK text made readable: line ends and other control
// bytes as C escapes, the rest in UTF-8.
std::string TraceText(const std::string& bytes);

class TraceView final : public TraceFlush {
 public:
  explicit TraceView(Console* console) : console_(console) {}

  // The plug-in's trace callback; `context` is the TraceView.
  static void ZV_CALL OnBytes(void* context, int port, int direction, int path, const char* bytes, int length,
                               unsigned int tick);
  // Shows what has come since the last call.
  void Flush() override;

 private:
  struct Entry {
    int port, direction, path;
    std::string bytes;
    unsigned int tick;
  };
  Console* console_;
  std::mutex mu_;
  std::vector<Entry> pending_;
  bool started_ = false;
  unsigned int firstTick_ = 0;
};

}  // namespace zvstation
