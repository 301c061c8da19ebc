// Where the picture question's buttons go, for the pixel sizes that dialog
// fonts make of its template.
#include <gtest/gtest.h>

#include "operator_ui/picture_fit.h"

namespace {

using operator_ui::FitPicture;
using operator_ui::PixelBox;

struct Case {
  const char* font;
  int width, height;
  PixelBox ok, cancel;
  bool changed;
  int wantWidth, wantHeight, wantOkLeft, wantTop;
};

TEST(PictureFit, TheWholePhotoShowsAndTheButtonsStayBelowIt) {
  const Case cases[] = {
      // The template's 176 x 165 units with an 8 x 16 system font: kept.
      {"station", 352, 330, {44, 294, 130, 322}, {218, 294, 304, 322}, false, 352, 330, 44, 294},
      // Wine's own fonts: 308 wide, the buttons at row 257 on the photo.
      {"narrow", 308, 290, {38, 257, 114, 281}, {190, 257, 266, 281}, true, 352, 328, 43, 296},
      // Wide enough but the buttons on the photo's last rows.
      {"short", 360, 300, {40, 270, 120, 294}, {220, 270, 300, 294}, true, 360, 328, 40, 296},
      // A larger font: more room than needed, nothing moves.
      {"large", 440, 400, {55, 350, 160, 385}, {270, 350, 380, 385}, false, 440, 400, 55, 350},
  };
  for (const Case& c : cases) {
    const PixelBox buttons[2] = {c.ok, c.cancel};
    const auto fit = FitPicture(c.width, c.height, buttons, 352, 288, 8);
    EXPECT_EQ(fit.changed, c.changed) << c.font;
    EXPECT_EQ(fit.width, c.wantWidth) << c.font;
    EXPECT_EQ(fit.height, c.wantHeight) << c.font;
    EXPECT_EQ(fit.buttons[0].left, c.wantOkLeft) << c.font;
    for (const PixelBox& b : fit.buttons) {
      EXPECT_EQ(b.top, c.wantTop) << c.font;
      EXPECT_GE(b.top, 288) << c.font;
      EXPECT_LE(b.right, fit.width) << c.font;
      EXPECT_LE(b.bottom, fit.height) << c.font;
    }
    EXPECT_EQ(fit.buttons[0].right - fit.buttons[0].left, c.ok.right - c.ok.left) << c.font;
  }
}

}  // namespace
