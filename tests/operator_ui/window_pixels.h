// What the window tests share on both back ends: the colours they look for
// on screen, and the question they put to the dialog window.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dispatch/plugin_state.h"

namespace zvtest {

struct Rgb {
  int r, g, b;
};

// Screens dither and blend: a colour within `tolerance` per channel counts.
inline bool Near(Rgb c, Rgb want, int tolerance = 40) {
  return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
         std::abs(c.b - want.b) <= tolerance;
}
inline std::string Text(Rgb c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}
constexpr Rgb kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 255, 0}, kYellow{255, 255, 0};

// The dialog request as the station fills it before asking.
inline void FillRequest(const char* parent, const char* window, const char* colour) {
  kinds::DialogRequest& r = dispatch::State().dialog;
  std::snprintf(r.parentRef, sizeof r.parentRef, "%s", parent);
  std::snprintf(r.windowName, sizeof r.windowName, "%s", window);
  std::snprintf(r.bkColor, sizeof r.bkColor, "%s", colour);
}

}  // namespace zvtest
