// Private to operator_ui: where the picture question's buttons go so that the
// whole photo shows. The template's size is in dialog units, which the
// dialog font turns into pixels: with a narrower font than the station's the
// photo would be cut at the right or run under the buttons.
#pragma once

#include <algorithm>

namespace operator_ui {

struct PixelBox {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct PictureLayout {
  int width = 0, height = 0;  // the client area
  PixelBox buttons[2];
  bool changed = false;  // false: the template's layout holds the photo
};

// The client area grows to hold the photo, the buttons go below it, keeping
// their place across the width; a layout that already holds it is kept.
inline PictureLayout FitPicture(int clientWidth, int clientHeight, const PixelBox (&buttons)[2],
                                int photoWidth, int photoHeight, int margin) {
  PictureLayout out;
  out.width = clientWidth;
  out.height = clientHeight;
  bool clear = clientWidth >= photoWidth;
  int buttonHeight = 0;
  for (int i = 0; i < 2; ++i) {
    out.buttons[i] = buttons[i];
    buttonHeight = std::max(buttonHeight, buttons[i].bottom - buttons[i].top);
    clear = clear && buttons[i].top >= photoHeight;
  }
  if (clear) return out;
  const int buttonTop = photoHeight + margin;
  out.width = std::max(clientWidth, photoWidth);
  out.height = std::max(clientHeight, buttonTop + buttonHeight + margin);
  out.changed = true;
  for (PixelBox& b : out.buttons) {
    const int w = b.right - b.left, h = b.bottom - b.top;
    if (clientWidth > 0) b.left = b.left * out.width / clientWidth;
    b.top = std::max(b.top, buttonTop);
    b.right = b.left + w;
    b.bottom = b.top + h;
  }
  return out;
}

}  // namespace operator_ui
