/*
 * Passes each item's start and end to a function looked up in the host library, keeping the run
 * number and last serial number between calls. Bind must come first for anything to be passed on.
 */
#include "live_state.h"

#include "plenkor_live.h"
#include "plugin_binding.h"

namespace zvstation {
namespace {

// The plug-in is built and shipped with the station.
constexpr const char* kPluginVersion = ZV_VERSION;

}  // namespace

void LiveState::Bind(const PluginLibrary& plugin, int window) {
  tell_ = reinterpret_cast<LiveItemFn>(plugin.DependencySymbol(kHostLibrary, "PlenkorLiveItem"));
  window_ = window;
}

void LiveState::ItemStarted(long long run, const std::string& command) {
  // Otherwise run 8's first item would go out under run 7's serial number.
  if (run != run_) serial_.clear();
  run_ = run;
  if (tell_) tell_(window_, run, serial_.c_str(), command.c_str(), PLENKOR_LIVE_UNDER_WAY, kPluginVersion);
}

void LiveState::ItemEnded(long long run, const std::string& serial, const std::string& command, bool tested,
                          bool passed) {
  run_ = run;
  serial_ = serial;
  // `passed` counts only for a tested item.
  const int verdict = !tested ? PLENKOR_LIVE_NOT_TESTED : passed ? PLENKOR_LIVE_PASSED : PLENKOR_LIVE_FAILED;
  if (tell_) tell_(window_, run, serial.c_str(), command.c_str(), verdict, kPluginVersion);
}

}  // namespace zvstation
