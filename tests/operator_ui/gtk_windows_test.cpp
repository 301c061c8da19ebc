// The GTK windows on a real (virtual) X display, used as an operator uses
// them: found by their title with xdotool, answered with key presses and
// with the window manager's close request, and checked by screenshot.
//
// "Windows.*" runs under scripts/with-xvfb; "Headless.*" without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "camera/camera_fixture.h"
#include "dispatch/plugin_state.h"
#include "operator_ui/linux_backend.h"
#include "operator_ui/operator_ui.h"
#include "platform/platform.h"
#include "platform/virtual_io.h"
#include "support/shell.h"
#include "support/temp_dir.h"
#include "window_pixels.h"

// After the plug-in's own headers: these define TRUE, FALSE and None too.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace {

using namespace zvtest;  // the window checks: Rgb, Near, the colours, FillRequest

std::string Run(const std::string& command) { return Shell(command).out; }

// The visible window whose title matches `regex` (UTF-8), waiting up to 20 s.
// Without it nobody could answer the question, and the test would wait for
// ever: it stops the test program instead.
unsigned long FindWindow(const std::string& regex) {
  std::string out = Run("timeout 20 xdotool search --sync --onlyvisible --name '" + regex + "'");
  unsigned long window = std::strtoul(out.c_str(), nullptr, 10);
  if (!window) {
    std::fprintf(stderr, "no visible window matches %s: the question cannot be answered\n",
                 regex.c_str());
    std::abort();
  }
  return window;
}

// A real key press and release into the focused window (XTEST). The window
// hides itself on the press; "key --window" would then send the release as
// a synthetic event, and the server would go on repeating the key into the
// next window to take the focus.
void PressKey(unsigned long window, const char* key) {
  Run("xdotool windowfocus --sync " + std::to_string(window) + " key " + key);
}

class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // A screenshot of the window's client area.
  struct Shot {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
  };
  Shot Take(unsigned long window) {
    Shot shot;
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, window, &a)) return shot;
    XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image) return shot;
    shot.width = a.width;
    shot.height = a.height;
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        shot.pixels.push_back({static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                               static_cast<int>(p & 0xFF)});
      }
    XDestroyImage(image);
    return shot;
  }

  // What a window manager sends when the operator clicks the close box.
  void RequestClose(unsigned long window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &e);
    XFlush(display_);
  }

  bool WaitUnmapped(unsigned long window) {
    for (int i = 0; i < 100; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(display_, window, &a) && a.map_state == IsUnmapped) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // A window of the host's, never mapped, to stand for the station's own.
  unsigned long MakeHostWindow() {
    ::Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 50, 50, 0, 0, 0);
    XFlush(display_);
    return w;
  }
  unsigned long TransientFor(unsigned long window) {
    ::Window parent = 0;
    return XGetTransientForHint(display_, window, &parent) ? parent : 0;
  }

  std::pair<int, int> Position(unsigned long window) {
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
  }

 private:
  Display* display_;
};


std::string LogText() { return zvtest::ReadBytes("log.txt"); }
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Asks on this thread while `operate` plays the operator on another.
int AskWhile(const std::function<int()>& ask, const std::function<void()>& operate) {
  std::thread op(operate);
  int answer = ask();
  op.join();
  return answer;
}

class WindowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plat::UseRealClock();
    operator_ui::SetGtkModulePath(ZV_GTK_MODULE_PATH);
  }
  void SetUp() override {
    ASSERT_TRUE(screen.ok()) << "no X display";
    dispatch::ResetPluginState();
  }
  zvtest::TempDir dir;
  Screen screen;
};

// One test: the prompt window is made once and re-used, so the questions
// run in order.
TEST_F(WindowsTest, PromptWindowAnswersEnterEscapeAndTheCloseRequest) {
  // Not a window of this display: no parent, and no harm.
  FillRequest("123456789", "1", "255");
  unsigned long first = 0;
  Screen::Shot shot;
  std::pair<int, int> place;
  int answer = AskWhile([] { return dispatch::ItemServices().AskOperator("键盘灯全亮吗? 请按是或否"); },
                        [&] {
                          first = FindWindow("^Window:1$");
                          if (!first) return;
                          std::this_thread::sleep_for(std::chrono::milliseconds(300));
                          shot = screen.Take(first);
                          place = screen.Position(first);
                          PressKey(first, "Return");
                        });
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(screen.TransientFor(first), 0u);
  ASSERT_EQ(shot.width, 374);
  ASSERT_EQ(shot.height, 176);
  EXPECT_TRUE(Near(shot.at(5, 5), kRed)) << Text(shot.at(5, 5));
  EXPECT_TRUE(Near(shot.at(200, 90), kRed)) << Text(shot.at(200, 90));
  int dark = 0;  // the question's strokes inside the text's rectangle
  for (int y = 40; y < 68; ++y)
    for (int x = 38; x < 334; ++x)
      if (!Near(shot.at(x, y), kRed, 90)) ++dark;
  EXPECT_GT(dark, 50);
  EXPECT_TRUE(screen.WaitUnmapped(first)) << "answered, but still shown";

  // A later question: the same window at the same place, still titled
  // Window:1, now in the standard colours.
  FillRequest("0", "2", "0");
  unsigned long second = 0;
  std::pair<int, int> secondPlace;
  answer = AskWhile([] { return dispatch::ItemServices().AskOperator("马达振动吗?"); },
                    [&] {
                      second = FindWindow("^Window:1$");
                      if (!second) return;
                      std::this_thread::sleep_for(std::chrono::milliseconds(300));
                      shot = screen.Take(second);
                      secondPlace = screen.Position(second);
                      PressKey(second, "Escape");
                    });
  EXPECT_EQ(second, first);
  EXPECT_EQ(answer, 2);
  EXPECT_EQ(secondPlace, place);
  ASSERT_GT(shot.width, 5);
  EXPECT_FALSE(Near(shot.at(5, 5), kRed)) << Text(shot.at(5, 5));
  EXPECT_TRUE(screen.WaitUnmapped(first));

  // A question of 127 bytes is drawn in one line and cut at the right edge
  // of its area (38..334, 40..68): strokes up to that edge, none below the
  // first line.
  FillRequest("0", "1", "255");
  const std::string longQuestion = std::string(24, 'W') + std::string(103, 'e');
  answer = AskWhile([&] { return dispatch::ItemServices().AskOperator(longQuestion.c_str()); },
                    [&] {
                      unsigned long w = FindWindow("^Window:1$");
                      std::this_thread::sleep_for(std::chrono::milliseconds(300));
                      shot = screen.Take(w);
                      screen.RequestClose(w);
                    });
  EXPECT_EQ(answer, 3);
  EXPECT_TRUE(screen.WaitUnmapped(first));
  ASSERT_EQ(shot.width, 374);
  int nearEdge = 0, secondLine = 0, beyond = 0;
  for (int y = 40; y < 68; ++y) {
    for (int x = 324; x < 334; ++x)
      if (!Near(shot.at(x, y), kRed, 90)) ++nearEdge;
    for (int x = 334; x < 370; ++x)
      if (!Near(shot.at(x, y), kRed, 90)) ++beyond;
  }
  for (int y = 62; y < 68; ++y)
    for (int x = 38; x < 334; ++x)
      if (!Near(shot.at(x, y), kRed, 90)) ++secondLine;
  EXPECT_GT(nearEdge, 0);
  EXPECT_EQ(beyond, 0);
  EXPECT_EQ(secondLine, 0);
}

// A 640 x 480 JPEG: blue left half, green right half, a yellow bottom quarter.
std::string MakeTestPicture(const std::string& path) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 640, 480);
  guchar* pixels = gdk_pixbuf_get_pixels(p);
  int stride = gdk_pixbuf_get_rowstride(p);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      guchar* px = pixels + y * stride + x * 3;
      Rgb c = y >= 360 ? kYellow : x < 320 ? kBlue : kGreen;
      px[0] = static_cast<guchar>(c.r);
      px[1] = static_cast<guchar>(c.g);
      px[2] = static_cast<guchar>(c.b);
    }
  gdk_pixbuf_save(p, path.c_str(), "jpeg", nullptr, "quality", "95", nullptr);
  g_object_unref(p);
  return path;
}

TEST_F(WindowsTest, PictureWindowShowsThePictureSqueezedOnTheBackground) {
  std::string picture = MakeTestPicture((dir.path() / "photo.jpg").string());
  unsigned long host = screen.MakeHostWindow();
  FillRequest(std::to_string(host).c_str(), "1", "255");
  // xdotool matches UTF-8 titles; the plug-in's own texts are GBK.
  const std::string title = u8"^请根据图片判断拍照是否成功？$";
  unsigned long window = 0;
  Screen::Shot shot;
  int answer = AskWhile([&] { return dispatch::ItemServices().AskAboutPicture(picture.c_str()); },
                        [&] {
                          window = FindWindow(title);
                          if (!window) return;
                          std::this_thread::sleep_for(std::chrono::milliseconds(300));
                          shot = screen.Take(window);

                          PressKey(window, "Return");
                        });
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(screen.TransientFor(window), host);  // the host's window is the parent
  ASSERT_EQ(shot.width, 352);
  ASSERT_GE(shot.height, 300);
  struct Probe {
    int x, y;
    Rgb want;
  } probes[] = {
      {10, 10, kBlue},    {170, 100, kBlue},  {182, 100, kGreen}, {346, 10, kGreen},
      {100, 208, kBlue},  {100, 224, kYellow}, {100, 284, kYellow}, {346, 284, kYellow},
      {100, 291, kRed},  // the background between the picture and the buttons
  };
  // The picture's 480 rows squeezed into 288: the yellow quarter starts at
  // row 216 and fills the bottom rows; kept in aspect it would end at 264.
  for (const Probe& p : probes)
    EXPECT_TRUE(Near(shot.at(p.x, p.y), p.want))
        << p.x << "," << p.y << " is " << Text(shot.at(p.x, p.y));
  EXPECT_TRUE(screen.WaitUnmapped(window));

  EXPECT_TRUE(Near(shot.at(100, 100), kBlue)) << Text(shot.at(100, 100));

  // A picture that cannot be shown is no question: no window comes up, the
  // answer counts as failed, the run log says why.
  std::string missing = (dir.path() / "missing.jpg").string();
  std::string broken = (dir.path() / "broken.jpg").string();
  zvtest::WriteBytes(broken, "\xFF\xD8 not a picture \xFF\xD9");
  EXPECT_EQ(dispatch::ItemServices().AskAboutPicture(missing.c_str()), operator_ui::kClosed);
  EXPECT_EQ(dispatch::ItemServices().AskAboutPicture(broken.c_str()), operator_ui::kClosed);
  EXPECT_EQ(Shell("xdotool search --onlyvisible --name '" + title + "'").out, "");  // nothing up

  std::string log = LogText();
  EXPECT_EQ(Count(log, "Initializing image dialog..."), 1u);
  EXPECT_EQ(Count(log, "Image dialog not shown (the picture " + missing + " cannot be opened)"), 1u);
  EXPECT_EQ(Count(log, "Image dialog not shown (the picture cannot be shown: "), 1u);
  EXPECT_EQ(Count(log, "Create ImgDialog thread success"), 2u);
  EXPECT_EQ(Count(log, "Create image Dialog success"), 2u);
  size_t before = Count(log, "Before invoke ShowPic fuction");
  EXPECT_GE(before, 1u);  // at least one paint of the picture shown
  EXPECT_EQ(Count(log, "After invoke ShowPic fuction"), before);
}

// "HW@CMR" through AT_MMI_TEST in front of the simulated handset, with the
// plug-in's own picture window: the operator sees the handset's photo, not a
// file in the current folder named like the picture's Windows path.
class WindowsCameraTest : public camtest::CameraItemTest {
 protected:
  void SetUp() override {
    CameraItemTest::SetUp();
    operator_ui::SetGtkModulePath(ZV_GTK_MODULE_PATH);
    ASSERT_TRUE(screen.ok()) << "no X display";
  }
  Screen screen;
};

TEST_F(WindowsCameraTest, TheOperatorSeesTheHandsetsPhoto) {
  zvsim::Profile profile;
  profile.photoScene = "chart";
  Start(profile);
  ASSERT_EQ(Run("HW@INIT", {{"KeyPressTime", "800"}, {"IsTestTorch", "0"}, {"IsTestMultiLed", "0"}}),
            kinds::TR_OK);
  Fresh();

  // The handset's photo as the window draws it, squeezed into 352 x 288.
  const std::string photo = (dir->path() / "expected.jpg").string();
  zvtest::WriteBytes(photo, zvsim::TakePhoto({"chart", false, false}));
  GdkPixbuf* expected = gdk_pixbuf_new_from_file_at_scale(photo.c_str(), 352, 288, FALSE, nullptr);
  ASSERT_NE(expected, nullptr);
  // The decoy: a magenta picture in the current folder, named as the plug-in
  // names the picture under review.
  std::string windowsPath = (dir->path() / "Image" / "ZV00000001").string();
  for (char& c : windowsPath)
    if (c == '/') c = '\\';
  GdkPixbuf* decoy = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 64);
  gdk_pixbuf_fill(decoy, 0xFF00FFFF);
  ASSERT_TRUE(gdk_pixbuf_save(decoy, windowsPath.c_str(), "jpeg", nullptr, nullptr));
  g_object_unref(decoy);

  Screen::Shot shot;
  int result = 0;
  std::thread op([&] {
    unsigned long window = FindWindow(u8"^请根据图片判断拍照是否成功？$");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    shot = screen.Take(window);
    PressKey(window, "Return");
  });
  result = Camera("HW@CMR", {});
  op.join();
  EXPECT_EQ(result, kinds::TR_OK);

  ASSERT_GE(shot.width, 352);
  ASSERT_GE(shot.height, 288);
  const guchar* pixels = gdk_pixbuf_get_pixels(expected);
  const int stride = gdk_pixbuf_get_rowstride(expected), channels = gdk_pixbuf_get_n_channels(expected);
  // The decoy, if shown, would differ from the photo almost everywhere.
  int alike = 0, probes = 0;
  for (int y = 8; y < 288; y += 16)
    for (int x = 8; x < 352; x += 16) {
      const guchar* p = pixels + y * stride + x * channels;
      ++probes;
      if (Near(shot.at(x, y), {p[0], p[1], p[2]})) ++alike;
    }
  g_object_unref(expected);
  EXPECT_GE(alike, probes * 9 / 10) << alike << " of " << probes << " probes show the photo";
  EXPECT_FALSE(std::filesystem::exists(dir->path() / "Image" / "ZV00000001"));  // gone after the answer
}

// Without a display, or without the window module, a question is answered
// as failed at once after its wait, and the run log says why.
TEST(Headless, NoModuleOrNoDisplayGivesAFailedAnswerAndTheReason) {
  ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "run this one without a display";
  zvtest::TempDir dir;
  plat::UseVirtualClock(1000);
  operator_ui::SetGtkModulePath("/nonexistent/libZentravolisGtk.so");
  EXPECT_EQ(dispatch::ItemServices().AskOperator("好吗?"), operator_ui::kClosed);
  EXPECT_EQ(plat::GetTickCount(), 2000u);
  EXPECT_NE(LogText().find("Operator prompt not shown (the window module cannot be loaded: "),
            std::string::npos)
      << LogText();

  operator_ui::SetGtkModulePath(ZV_GTK_MODULE_PATH);
  zvtest::WriteBytes("photo.jpg", "\xFF\xD8\xFF\xD9");
  EXPECT_EQ(dispatch::ItemServices().AskAboutPicture("photo.jpg"), operator_ui::kClosed);
  EXPECT_NE(LogText().find("Image dialog not shown (no display could be opened (DISPLAY is not "
                           "set)): the answer counts as failed"),
            std::string::npos)
      << LogText();
  plat::UseRealClock();
}

}  // namespace
