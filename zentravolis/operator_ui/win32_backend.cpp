// Windows: the operator windows are modeless dialogs made from the DLL's own
// templates (1001 the prompt, 1000 the picture question). The thread of the
// first request of a kind makes the dialog and then serves it with its
// message loop for the rest of the process; later requests update the
// hidden dialog from their own thread and show it again.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <ole2.h>
#include <process.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "operator_ui/dialog_backend.h"
#include "operator_ui/operator_ui.h"
#include "operator_ui/picture_fit.h"
#include "platform/text/zv_text.h"
#include "resources/resource_ids.h"

namespace operator_ui {
namespace {

constexpr int kPictureWidth = 352;
constexpr int kPictureHeight = 288;
// Between the photo and the buttons, and below the buttons, in pixels.
constexpr int kPictureMargin = 8;
// Posted to a dialog so that its own thread brings it to the front.
constexpr UINT kPresentMessage = WM_APP + 1;

HMODULE libraryModule = nullptr;  // set at load, before any thread of ours runs

// The module whose resources hold the templates: the DLL as its load gave
// it, or, for a program that carries this code itself, that program.
HMODULE ResourceModule() {
  if (libraryModule) return libraryModule;
  HMODULE own = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ResourceModule), &own);
  return own;
}

// The plug-in's texts are GBK whatever the system's code page.
std::wstring Wide(const std::string& text) {
  std::wstring wide;
  // GBK lies within the Basic Multilingual Plane: one unit a character.
  for (char32_t c : zvtext::DecodeGbk(text)) wide += static_cast<wchar_t>(c);
  return wide;
}

std::string ErrorText(const char* what) {
  return std::string(what) + " (system error " + std::to_string(GetLastError()) + ")";
}

bool PictureDecodes(const std::string& path, std::string* why);

class Win32Dialog : public DialogWindow {
 public:
  Win32Dialog(DialogKind kind, AnswerWord& answer) : kind_(kind), answer_(answer) {}

  // On the first request's thread: the dialog from its template, shown.
  bool Create(const WindowContent& content, std::string* why) {
    if (kind_ == DialogKind::kPicture && !PictureDecodes(content.text, why)) return false;
    SetContent(content);
    HWND parent = reinterpret_cast<HWND>(content.parentRef);
    // The host's reference is a window only when the system knows it as one.
    if (parent && !IsWindow(parent)) parent = nullptr;
    int id = kind_ == DialogKind::kPrompt ? IDD_PROMPT_DIALOG : IDD_PICTURE_DIALOG;
    hwnd_ = CreateDialogParamW(ResourceModule(), MAKEINTRESOURCEW(id), parent, &Procedure,
                               reinterpret_cast<LPARAM>(this));
    if (!hwnd_) {
      *why = ErrorText(("dialog template " + std::to_string(id) + " cannot be created").c_str());
      return false;
    }
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    if (kind_ == DialogKind::kPrompt) SetWindowTextW(hwnd_, Wide(content.title).c_str());
    Present();
    return true;
  }

  // The rest of the thread's life: every message of the thread, the
  // dialog's keys (Enter, Escape, Tab) first.
  void Serve() {
    MSG msg;
    for (;;) {
      BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) break;  // a quit message; nothing of ours sends one
      if (got < 0) continue;
      if (IsDialogMessageW(hwnd_, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  bool Update(const WindowContent& content, std::string* why) override {
    if (kind_ == DialogKind::kPicture && !PictureDecodes(content.text, why)) return false;
    SetContent(content);
    if (kind_ == DialogKind::kPrompt) TransferText();
    UpdateWindow(hwnd_);
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    // Focus belongs to the window's own thread: it does the rest.
    PostMessageW(hwnd_, kPresentMessage, 0, 0);
    return true;
  }

 private:
  void SetContent(const WindowContent& content) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    bkColor_ = content.bkColor;
    if (brush_) DeleteObject(brush_);
    brush_ = CreateSolidBrush(bkColor_);
    text_ = content.text;
    log_ = content.log;
  }

  void TransferText() {
    std::string text;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      text = text_;
    }
    SetDlgItemTextW(hwnd_, IDC_PROMPT_TEXT, Wide(text).c_str());
  }

  // The operator answers from the keyboard without reaching for the mouse:
  // the window comes to the front, and Return presses the default button.
  void Present() {
    SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(hwnd_);
    SetActiveWindow(hwnd_);
    HWND button = GetDlgItem(hwnd_, IDOK);
    if (button) SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), TRUE);
  }

  // The whole photo whatever the dialog font makes of the template's units.
  void FitPictureArea() {
    RECT client;
    GetClientRect(hwnd_, &client);
    HWND controls[2] = {GetDlgItem(hwnd_, IDOK), GetDlgItem(hwnd_, IDCANCEL)};
    PixelBox buttons[2];
    for (int i = 0; i < 2; ++i) {
      RECT r{};
      if (controls[i] && GetWindowRect(controls[i], &r))
        MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
      buttons[i] = {r.left, r.top, r.right, r.bottom};
    }
    const PictureLayout fit =
        FitPicture(client.right, client.bottom, buttons, kPictureWidth, kPictureHeight, kPictureMargin);
    if (!fit.changed) return;
    for (int i = 0; i < 2; ++i)
      if (controls[i])
        SetWindowPos(controls[i], nullptr, fit.buttons[i].left, fit.buttons[i].top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT outer{0, 0, fit.width, fit.height};
    AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)));
    SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void Answer(int value) {
    ShowWindow(hwnd_, SW_HIDE);
    answer_.Give(value);
  }

  // The question, once, from the control's top-left corner, in one line, cut
  // by the control's right edge, on the background colour.
  void PaintPrompt() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    PAINTSTRUCT dialogPaint;
    HDC dc = BeginPaint(hwnd_, &dialogPaint);
    RECT client;
    GetClientRect(hwnd_, &client);
    FillRect(dc, &client, brush_);
    HWND control = GetDlgItem(hwnd_, IDC_PROMPT_TEXT);
    if (control) {
      wchar_t text[256] = {0};
      GetWindowTextW(control, text, 256);
      PAINTSTRUCT controlPaint;
      HDC controlDc = BeginPaint(control, &controlPaint);
      HGDIOBJ oldFont =
          SelectObject(controlDc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
      SetBkColor(controlDc, bkColor_);
      TextOutW(controlDc, 0, 0, text, lstrlenW(text));
      SelectObject(controlDc, oldFont);
      EndPaint(control, &controlPaint);
    }
    EndPaint(hwnd_, &dialogPaint);
  }

  void PaintPicture() {
    std::string path;
    RunLog log;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      PAINTSTRUCT paint;
      // Always begun and ended, so that the paint request is settled; the
      // standard background when no colour is set.
      HDC dc = BeginPaint(hwnd_, &paint);
      if (bkColor_ != 0) {
        RECT client;
        GetClientRect(hwnd_, &client);
        FillRect(dc, &client, brush_);
      }
      EndPaint(hwnd_, &paint);
      path = text_;
      log = log_;
    }
    log.Line(kLogBeforeShowPic);
    ShowPic(path.c_str(), hwnd_, kPictureWidth, kPictureHeight);
    log.Line(kLogAfterShowPic);
  }

  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
      case WM_INITDIALOG:
        if (kind_ == DialogKind::kPrompt) {
          SetWindowTextW(hwnd_, L"");  // the template's caption, until the real title
          TransferText();
        } else {
          FitPictureArea();
        }
        return TRUE;  // the focus on the first button, the default one
      case kPresentMessage:
        // Already answered (a click on the close box can come before this
        // message): the window stays hidden, no question shows unasked.
        if (IsWindowVisible(hwnd_)) Present();
        return TRUE;
      case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) Answer(kFirstButton);
        else if (LOWORD(wParam) == IDCANCEL) Answer(kSecondButton);
        else return FALSE;
        return TRUE;
      case WM_CLOSE:
        Answer(kClosed);
        return TRUE;
      case WM_PAINT:
        if (kind_ == DialogKind::kPicture) {
          PaintPicture();
          return TRUE;
        }
        {
          bool standard;
          {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            standard = bkColor_ == 0;
          }
          if (standard) return FALSE;
        }
        PaintPrompt();
        return TRUE;
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLORDLG:
        // Whenever the question's control paints itself (its text has just
        // been set), it does so on the same colour.
        if (kind_ == DialogKind::kPrompt) {
          std::lock_guard<std::recursive_mutex> lock(lock_);
          if (bkColor_ != 0) {
            SetBkColor(reinterpret_cast<HDC>(wParam), bkColor_);
            return reinterpret_cast<INT_PTR>(brush_);
          }
        }
        return FALSE;
      default:
        return FALSE;
    }
  }

  static INT_PTR CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Win32Dialog* self;
    if (message == WM_INITDIALOG) {
      self = reinterpret_cast<Win32Dialog*>(lParam);
      self->hwnd_ = hwnd;
      SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    } else {
      self = reinterpret_cast<Win32Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    return self ? self->Handle(message, wParam, lParam) : FALSE;
  }

  DialogKind kind_;
  AnswerWord& answer_;
  HWND hwnd_ = nullptr;
  std::recursive_mutex lock_;  // the content below: set by request threads, painted by the owner
  COLORREF bkColor_ = 0;
  HBRUSH brush_ = nullptr;
  std::string text_;  // the question, or the picture file's path
  RunLog log_;
};

class Win32Backend : public Backend {
 public:
  void CreateAndServe(DialogKind kind, const WindowContent& content, AnswerWord& answer,
                      const std::function<void(DialogWindow*)>& shown,
                      const std::function<void(const std::string&)>& failed) override {
    // The picture loader needs the thread in a single-threaded apartment.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Win32Dialog* dialog = new Win32Dialog(kind, answer);  // lives as long as the process
    std::string why;
    if (!dialog->Create(content, &why)) {
      failed(why);
      return;
    }
    shown(dialog);
    dialog->Serve();
  }
};

unsigned __stdcall RunThreadBody(void* parameter) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
  (*body)();
  return 0;
}

}  // namespace

// The system's own thread: a thread of the C++ library's thread layer that
// is detached as soon as it is made could, under load, never start at all,
// leaving the question unserved.
bool StartDetachedThread(std::function<void()> body, std::string* why) {
  auto* owned = new std::function<void()>(std::move(body));
  uintptr_t thread = _beginthreadex(nullptr, 0, &RunThreadBody, owned, 0, nullptr);
  if (!thread) {
    *why = "the system gives no thread (C runtime error " + std::to_string(errno) + ")";
    delete owned;
    return false;
  }
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  return true;
}

Backend& PlatformBackend() {
  static Win32Backend backend;
  return backend;
}

void SetLibraryModule(HMODULE module) { libraryModule = module; }

void KeepLibraryLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&KeepLibraryLoaded), &pinned);
  });
}

namespace {

// The picture in a JPEG (or other OLE picture) file, or null when it cannot
// be read or does not decode. The caller's thread is in an apartment.
IPicture* LoadPictureFile(const char* path) {
  HANDLE file = path ? CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr)
                     : INVALID_HANDLE_VALUE;
  DWORD size = file != INVALID_HANDLE_VALUE ? GetFileSize(file, nullptr) : INVALID_FILE_SIZE;
  HGLOBAL block = nullptr;
  IStream* stream = nullptr;
  IPicture* picture = nullptr;
  if (size != INVALID_FILE_SIZE && size != 0) block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block) {
    void* bytes = GlobalLock(block);
    DWORD got = 0;
    bool read = bytes && ReadFile(file, bytes, size, &got, nullptr) && got == size;
    if (bytes) GlobalUnlock(block);
    // The stream owns the block from here on and frees it on release.
    if (read && SUCCEEDED(CreateStreamOnHGlobal(block, TRUE, &stream))) block = nullptr;
  }
  if (stream && FAILED(OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture,
                                      reinterpret_cast<void**>(&picture))))
    picture = nullptr;
  if (stream) stream->Release();
  if (block) GlobalFree(block);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return picture;
}

// A picture that does not decode is never put before the operator: an
// empty area could be passed as a photo.
bool PictureDecodes(const std::string& path, std::string* why) {
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IPicture* picture = LoadPictureFile(path.c_str());
  if (picture) picture->Release();
  if (SUCCEEDED(com)) CoUninitialize();
  if (!picture) *why = "the picture cannot be shown: " + path + " does not decode as a picture";
  return picture != nullptr;
}

}  // namespace

long ShowPic(const char* path, void* target, int width, int height) {
  HWND window = static_cast<HWND>(target);
  HDC dc = GetDC(window);
  if (!dc) return E_FAIL;
  HRESULT result = E_FAIL;
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (IPicture* picture = LoadPictureFile(path)) {
    OLE_XSIZE_HIMETRIC pictureWidth = 0;
    OLE_YSIZE_HIMETRIC pictureHeight = 0;
    picture->get_Width(&pictureWidth);
    picture->get_Height(&pictureHeight);
    // Source origin at the bottom with a negative extent: the picture upright.
    result = picture->Render(dc, 0, 0, width, height, 0, pictureHeight, pictureWidth,
                             -pictureHeight, nullptr);
    result = SUCCEEDED(result) ? S_OK : E_FAIL;
    picture->Release();
  }
  ReleaseDC(window, dc);
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}

}  // namespace operator_ui
