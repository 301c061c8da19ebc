// The Win32 dialogs, made from Zentravolis.dll's own templates, in real
// windows under Wine on a private Xvfb. A test thread plays the operator:
// it finds the window by its title, looks at its pixels, and sends it the
// keys Enter, Escape and Tab through the dialog's message loop, or clicks
// the close box (the system command a click on it sends).
#include <algorithm>
#include <windows.h>
#include <gdiplus.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/plugin_state.h"
#include "operator_ui/operator_ui.h"
#include "platform/virtual_io.h"
#include "resources/resource_ids.h"
#include "support/temp_dir.h"
#include "window_pixels.h"

namespace {

using namespace zvtest;  // the window checks: Rgb, Near, the colours, FillRequest

// The visible top-level window titled `title`, waiting up to 20 s. Without
// it nobody could answer, and the question would wait for ever: the test
// program stops instead.
HWND WaitVisible(const wchar_t* title) {
  for (int i = 0; i < 400; ++i) {
    HWND w = FindWindowW(nullptr, title);
    if (w && IsWindowVisible(w)) return w;
    Sleep(50);
  }
  std::fprintf(stderr, "no visible window with the expected title: the question cannot be answered\n");
  std::abort();
}

bool WaitHidden(HWND w) {
  for (int i = 0; i < 100; ++i) {
    if (!IsWindowVisible(w)) return true;
    Sleep(20);
  }
  return false;
}

// Hidden, and not shown again by anything still queued for it.
bool StaysHidden(HWND w) {
  if (!WaitHidden(w)) return false;
  for (int i = 0; i < 25; ++i) {
    if (IsWindowVisible(w)) return false;
    Sleep(20);
  }
  return true;
}

// A key as the keyboard gives it: a real key press (XTEST) on the X display
// by xdotool, a program of the Unix side that Wine starts like its own. It
// goes wherever the input focus is, so it answers only a dialog that took
// the focus itself; nothing here clicks or points at the window.
void PressKey(const char* key) {
  std::string command = std::string("Z:\\usr\\bin\\xdotool key --delay 50 ") + key;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "xdotool cannot be started (error %lu)\n", GetLastError());
    std::abort();
  }
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  Sleep(150);
}

// Presses `key`, which should answer the question and hide the window. When
// the press went elsewhere the close box ends the question instead, so the
// test goes on and says so: false.
bool Answers(HWND dialog, const char* key) {
  PressKey(key);
  if (WaitHidden(dialog)) return true;
  std::fprintf(stderr, "the key %s did not reach the question\n", key);
  PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  return false;
}

// The dialog's control that has the keyboard focus, as its thread sees it.
HWND FocusOf(HWND dialog) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info);
  return info.hwndFocus;
}

// A screenshot of a window's client area, taken once.
class Shot {
 public:
  explicit Shot(HWND w) {
    RECT r;
    GetClientRect(w, &r);
    width_ = r.right;
    height_ = r.bottom;
    if (width_ <= 0 || height_ <= 0) return;
    HDC screen = GetDC(w);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width_;
    info.bmiHeader.biHeight = -height_;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width_, height_, screen, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* px = static_cast<const uint32_t*>(bits);
    pixels_.assign(px, px + static_cast<size_t>(width_) * static_cast<size_t>(height_));
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(w, screen);
  }
  int width() const { return width_; }
  int height() const { return height_; }
  // Kept as evidence when ZV_WINDOW_SHOTS names a folder: NAME.bmp there.
  void Keep(const char* name) const {
    const char* folder = std::getenv("ZV_WINDOW_SHOTS");
    if (!folder || pixels_.empty()) return;
    std::string path = std::string(folder) + "\\" + name + ".bmp";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width_;
    info.biHeight = -height_;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    const DWORD bytes = static_cast<DWORD>(pixels_.size() * 4);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + bytes;
    std::fwrite(&file, sizeof file, 1, f);
    std::fwrite(&info, sizeof info, 1, f);
    std::fwrite(pixels_.data(), 1, bytes, f);
    std::fclose(f);
  }
  Rgb at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || pixels_.empty()) return {-999, -999, -999};
    uint32_t p = pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
            static_cast<int>(p & 0xFF)};
  }

 private:
  int width_ = 0, height_ = 0;
  std::vector<uint32_t> pixels_;
};


int AskWhile(const std::function<int()>& ask, const std::function<void()>& operate) {
  std::thread op(operate);
  int answer = ask();
  op.join();
  return answer;
}

// The font file's own face name of the font a control draws with (the
// control's font keeps the name it asked for).
std::wstring FaceOf(HWND control) {
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
  std::wstring face;
  UINT size = GetOutlineTextMetricsW(dc, 0, nullptr);
  std::vector<char> metrics(size);
  auto* otm = reinterpret_cast<OUTLINETEXTMETRICW*>(metrics.data());
  if (size && GetOutlineTextMetricsW(dc, size, otm))
    face = reinterpret_cast<const wchar_t*>(metrics.data() +
                                            reinterpret_cast<uintptr_t>(otm->otmpFaceName));
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return face;
}

std::wstring Title(HWND w) {
  wchar_t text[256] = {0};
  GetWindowTextW(w, text, 256);
  return text;
}
std::wstring ItemText(HWND w, int id) {
  wchar_t text[256] = {0};
  GetDlgItemTextW(w, id, text, 256);
  return text;
}

std::string LogText() { return zvtest::ReadBytes("log.txt"); }
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Win32WindowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plat::UseRealClock();
    // The dialogs come from the shipped DLL's resources, as the DLL's own
    // load would hand its module handle to them.
    HMODULE dll = LoadLibraryW(L"Zentravolis.dll");
    ASSERT_NE(dll, nullptr) << "Zentravolis.dll not found";
    operator_ui::SetLibraryModule(dll);
  }
  void SetUp() override { dispatch::ResetPluginState(); }
  zvtest::TempDir dir;
};

TEST_F(Win32WindowsTest, PromptDialogAnswersEnterEscapeAndTheCloseBox) {
  // Not a window: no parent, and no harm.
  FillRequest("123456789", "1", "255");
  HWND first = nullptr;
  Rgb corner{}, middle{};
  int strokes = 0;
  RECT place{};
  bool active = false, focused = false, reached = false;
  int answer = AskWhile([] { return dispatch::ItemServices().AskOperator("键盘灯全亮吗? 请按是或否"); },
                        [&] {
                          first = WaitVisible(L"Window:1");
                          Sleep(300);
                          Shot shot(first);
                          corner = shot.at(3, 3);
                          middle = shot.at(shot.width() / 2, shot.height() - 3);
                          shot.Keep("prompt");
                          Shot text(GetDlgItem(first, IDC_PROMPT_TEXT));
                          for (int y = 0; y < text.height(); ++y)
                            for (int x = 0; x < text.width(); ++x)
                              if (!Near(text.at(x, y), kRed, 90)) ++strokes;
                          GetWindowRect(first, &place);
                          active = GetForegroundWindow() == first;
                          focused = FocusOf(first) == GetDlgItem(first, IDOK);
                          reached = Answers(first, "Return");
                        });
  EXPECT_TRUE(reached) << "Return did not answer the question";
  EXPECT_EQ(answer, 1);
  EXPECT_TRUE(active) << "the question is not the active window";
  EXPECT_TRUE(focused) << "the default button has no focus";
  // The prefix draws the dialog font from the CJK font with bitmaps for
  // dialog sizes (scripts/wine-station.reg): the glyphs keep their strokes.
  // 文泉驿点阵正黑: WenQuanYi Zen Hei Sharp, named in the system's language.
  EXPECT_EQ(FaceOf(GetDlgItem(first, IDC_PROMPT_TEXT)), L"文泉驿点阵正黑");
  // Made from template 1001.
  EXPECT_EQ(ItemText(first, IDOK), L"是");
  EXPECT_EQ(ItemText(first, IDCANCEL), L"否");
  EXPECT_EQ(ItemText(first, IDC_PROMPT_TEXT), L"键盘灯全亮吗? 请按是或否");
  EXPECT_EQ(GetWindow(first, GW_OWNER), nullptr);
  EXPECT_TRUE(Near(corner, kRed)) << Text(corner);
  EXPECT_TRUE(Near(middle, kRed)) << Text(middle);
  EXPECT_GT(strokes, 30);  // the question drawn on the red
  EXPECT_TRUE(WaitHidden(first));
  EXPECT_TRUE(IsWindow(first)) << "hidden, not destroyed";

  FillRequest("0", "2", "0");
  HWND second = nullptr;
  RECT secondPlace{};
  answer = AskWhile([] { return dispatch::ItemServices().AskOperator("马达振动吗?"); },
                    [&] {
                      second = WaitVisible(L"Window:1");
                      Sleep(300);
                      corner = Shot(second).at(3, 3);
                      GetWindowRect(second, &secondPlace);
                      active = GetForegroundWindow() == second;
                      reached = Answers(second, "Escape");
                    });
  EXPECT_TRUE(reached) << "Escape did not answer the question";
  EXPECT_EQ(answer, 2);
  EXPECT_TRUE(active) << "shown again, the question is not the active window";
  EXPECT_EQ(second, first);
  EXPECT_EQ(Title(second), L"Window:1");
  EXPECT_EQ(ItemText(second, IDC_PROMPT_TEXT), L"马达振动吗?");
  EXPECT_FALSE(Near(corner, kRed)) << Text(corner);
  EXPECT_EQ(secondPlace.left, place.left);
  EXPECT_EQ(secondPlace.top, place.top);
  EXPECT_TRUE(WaitHidden(first));

  // The close box clicked the moment the window shows, before the dialog
  // has brought itself to the front: closed is closed.
  answer = AskWhile([] { return dispatch::ItemServices().AskOperator("耳机插好了吗?"); },
                    [&] {
                      while (!IsWindowVisible(first)) Sleep(0);
                      PostMessageW(first, WM_SYSCOMMAND, SC_CLOSE, 0);
                    });
  EXPECT_EQ(answer, 3);
  EXPECT_TRUE(StaysHidden(first)) << "the closed question came back";
}

// A 640 x 480 JPEG: blue left half, green right half, a yellow bottom quarter.
bool MakeTestPicture(const std::wstring& path) {
  using namespace Gdiplus;
  ULONG_PTR token = 0;
  GdiplusStartupInput input;
  if (GdiplusStartup(&token, &input, nullptr) != Ok) return false;
  bool saved = false;
  {
    UINT count = 0, size = 0;
    GetImageEncodersSize(&count, &size);
    std::vector<BYTE> buffer(size);
    auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
    GetImageEncoders(count, size, codecs);
    Bitmap picture(640, 480, PixelFormat24bppRGB);
    Graphics g(&picture);
    SolidBrush blue(Color(255, 0, 0, 255)), green(Color(255, 0, 255, 0)),
        yellow(Color(255, 255, 255, 0));
    g.FillRectangle(&blue, 0, 0, 320, 360);
    g.FillRectangle(&green, 320, 0, 320, 360);
    g.FillRectangle(&yellow, 0, 360, 640, 120);
    for (UINT i = 0; i < count; ++i)
      if (std::wstring(codecs[i].MimeType) == L"image/jpeg")
        saved = picture.Save(path.c_str(), &codecs[i].Clsid, nullptr) == Ok;
  }
  GdiplusShutdown(token);
  return saved;
}

// Pixels of the 352 x 288 photo area that do not show the test picture's
// colour for their place (blue left, green right, yellow bottom quarter),
// leaving a few pixels either side of each colour edge to the scaler.
int PhotoPixelsMissing(const Shot& shot) {
  int wrong = 0;
  for (int y = 0; y < 288; ++y) {
    if (y > 212 && y < 220) continue;
    for (int x = 0; x < 352; ++x) {
      if (y <= 212 && x > 172 && x < 180) continue;
      Rgb want = y >= 220 ? kYellow : x < 176 ? kBlue : kGreen;
      if (!Near(shot.at(x, y), want)) ++wrong;
    }
  }
  return wrong;
}

TEST_F(Win32WindowsTest, PictureDialogShowsThePictureSqueezedOnTheBackground) {
  std::wstring widePath = (dir.path() / "photo.jpg").wstring();
  ASSERT_TRUE(MakeTestPicture(widePath));
  std::string picture = (dir.path() / "photo.jpg").string();
  FillRequest("0", "1", "255");
  const wchar_t* title = L"请根据图片判断拍照是否成功？";
  struct Probe {
    int x, y;
    Rgb want;
    Rgb seen;
  };
  std::vector<Probe> probes = {
      {10, 10, kBlue, {}},     {170, 100, kBlue, {}},   {182, 100, kGreen, {}},
      {300, 10, kGreen, {}},   {100, 208, kBlue, {}},   {100, 224, kYellow, {}},
      {150, 284, kYellow, {}}, {300, 284, kYellow, {}},
      {150, 292, kRed, {}},  // the background between the picture and the buttons
  };
  HWND window = nullptr;
  RECT client{};
  RECT buttons[2]{};
  int cut = -1;
  bool active = false, focused = false, reached = false;
  int answer = AskWhile([&] { return dispatch::ItemServices().AskAboutPicture(picture.c_str()); },
                        [&] {
                          window = WaitVisible(title);
                          Sleep(500);
                          GetClientRect(window, &client);
                          int n = 0;
                          for (int id : {IDOK, IDCANCEL}) {
                            GetWindowRect(GetDlgItem(window, id), &buttons[n]);
                            MapWindowPoints(nullptr, window,
                                            reinterpret_cast<POINT*>(&buttons[n++]), 2);
                          }
                          Shot shot(window);
                          shot.Keep("picture");
                          for (Probe& p : probes) p.seen = shot.at(p.x, p.y);
                          cut = PhotoPixelsMissing(shot);
                          active = GetForegroundWindow() == window;
                          focused = FocusOf(window) == GetDlgItem(window, IDOK);
                          reached = Answers(window, "Return");
                        });
  EXPECT_TRUE(reached) << "Return did not answer the picture question";
  EXPECT_EQ(answer, 1);
  EXPECT_TRUE(active) << "the picture question is not the active window";
  EXPECT_TRUE(focused) << "成功 has no focus";
  EXPECT_EQ(ItemText(window, IDOK), L"成功");
  EXPECT_EQ(ItemText(window, IDCANCEL), L"失败");
  // The whole 352 x 288 photo: the client area holds it whatever the
  // dialog font makes of the template's units, and the buttons sit below.
  EXPECT_GE(client.right, 352) << client.right << "x" << client.bottom;
  EXPECT_GE(client.bottom, 301) << client.right << "x" << client.bottom;
  for (const RECT& b : buttons) {
    EXPECT_GE(b.top, 288) << "a button covers the photo";
    EXPECT_LE(b.right, client.right) << "a button is cut";
  }
  EXPECT_EQ(cut, 0) << "pixels of the photo missing or wrong";
  // 480 rows squeezed into 288: the yellow quarter starts at row 216 and
  // reaches the bottom rows; kept in aspect it would end at row 264.
  for (const Probe& p : probes)
    EXPECT_TRUE(Near(p.seen, p.want)) << p.x << "," << p.y << " is " << Text(p.seen);
  EXPECT_TRUE(WaitHidden(window));

  // A missing file, or one that does not decode, is no question: no window
  // comes up, the answer counts as failed, the run log says why.
  std::string missing = (dir.path() / "missing.jpg").string();
  std::string broken = (dir.path() / "broken.jpg").string();
  zvtest::WriteBytes(broken, "\xFF\xD8 not a picture \xFF\xD9");
  EXPECT_EQ(dispatch::ItemServices().AskAboutPicture(missing.c_str()), operator_ui::kClosed);
  EXPECT_EQ(dispatch::ItemServices().AskAboutPicture(broken.c_str()), operator_ui::kClosed);
  EXPECT_FALSE(IsWindowVisible(window));

  // Shown again, the question is the active window once more, and the
  // operator can answer the other way: Tab to "失败", then Enter.
  Rgb again{};
  bool tabbed = false, activeAgain = false;
  answer = AskWhile([&] { return dispatch::ItemServices().AskAboutPicture(picture.c_str()); },
                    [&] {
                      HWND w = WaitVisible(title);
                      Sleep(300);
                      again = Shot(w).at(100, 100);
                      activeAgain = GetForegroundWindow() == w;
                      PressKey("Tab");
                      tabbed = FocusOf(w) == GetDlgItem(w, IDCANCEL);
                      reached = Answers(w, "Return");
                    });
  EXPECT_TRUE(reached) << "Tab and Return did not answer the picture question";
  EXPECT_EQ(answer, 2);
  EXPECT_TRUE(activeAgain) << "shown again, the picture question is not the active window";
  EXPECT_TRUE(tabbed) << "Tab did not move the focus to 失败";
  EXPECT_TRUE(Near(again, kBlue)) << Text(again);

  std::string log = LogText();
  EXPECT_EQ(Count(log, "Initializing image dialog..."), 1u);
  EXPECT_EQ(Count(log, "Image dialog not shown (the picture " + missing + " cannot be opened)"), 1u);
  EXPECT_EQ(Count(log, "the picture cannot be shown: " + broken + " does not decode as a picture"), 1u);
  // The two pictures shown, and the one whose request reached the window
  // before it was refused (as on Linux).
  EXPECT_EQ(Count(log, "Create image Dialog success"), 3u);
  size_t before = Count(log, "Before invoke ShowPic fuction");
  EXPECT_GE(before, 2u);
  EXPECT_EQ(Count(log, "After invoke ShowPic fuction"), before);
}

}  // namespace
