// What the station tells the line's live page: the item under way and the
// verdict of the one that ended, handed to the host library, which keeps
// the station's live row and forwards it beside the results. Costs the
// handset nothing: the host library only notes it in memory.
#pragma once

#include <string>

#include "plugin_loader.h"

namespace zvstation {

class LiveState {
 public:
  // The host library the plug-in loaded; without its live export (an
  // older one) the calls below do nothing.
  void Bind(const PluginLibrary& plugin, int window);

  // `run`: the station's number of the handset run. The serial number is
  // the one the run's last item ended with ("" in a new run).
  void ItemStarted(long long run, const std::string& command);
  // `serial`: the handset's serial number once known (GBK), else "";
  // `tested`: the item was dispatched, and then `passed` is its verdict.
  void ItemEnded(long long run, const std::string& serial, const std::string& command, bool tested,
                 bool passed);

 private:
  using LiveItemFn = int (*)(int, long long, const char*, const char*, int, const char*);
  LiveItemFn tell_ = nullptr;
  int window_ = 0;
  long long run_ = 0;
  std::string serial_;
};

}  // namespace zvstation
