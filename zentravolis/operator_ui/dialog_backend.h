// Private to operator_ui: the shared shape of the two operator windows and
// what each platform's back end supplies to it.
//
// The shared part owns the answer word, the one window per kind, the request
// threads and the hand-off that tells the asking item its question has been
// taken over. A back end makes, updates and serves real windows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "kinds/item_contract.h"

namespace operator_ui {

enum class DialogKind { kPrompt = 0, kPicture = 1 };

// What a request hands to its window, read from the request block (and the
// current picture path) by the request thread.
struct WindowContent {
  uintptr_t parentRef = 0;  // the host's window; 0: none
  uint32_t bkColor = 0;     // 0x00BBGGRR; 0: the standard look
  std::string title;        // set at creation only
  std::string text;         // the question (GBK), or the picture file's path
  std::string runLogName;   // where the window's own log lines go
};

// The window's side of the answer word. Only a shown window answers: a press
// that reaches a hidden window (one already answered) is dropped, so the
// word holds no answer to an earlier question once a request has reset it.
class AnswerWord {
 public:
  void Reset() {
    accepting_.store(true, std::memory_order_release);
    value_.store(0, std::memory_order_release);
  }
  // From the window's thread: the button, key or close box. False when the
  // window had already answered.
  bool Give(int32_t answer) {
    bool expected = true;
    if (!accepting_.compare_exchange_strong(expected, false)) return false;
    value_.store(answer, std::memory_order_release);
    return true;
  }
  int32_t Read() const { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> accepting_{false};
  std::atomic<int32_t> value_{0};
};

// One window made by a back end. Its object lives until the process ends.
class DialogWindow {
 public:
  virtual ~DialogWindow() = default;
  // On a later request's thread, while the window is hidden: new colour and
  // text (the picture path), then update it and show it again. False (with
  // the reason) when it could not be shown.
  virtual bool Update(const WindowContent& content, std::string* why) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // On the first request's thread of `kind`: makes the window from its
  // template with `content`, shows it, and calls `shown` once it is on the
  // screen (or `failed` with the reason, and nothing more, when it cannot
  // be). It then serves the window: either it returns at once, the window
  // being served by a thread of the back end's own, or it runs the thread's
  // message loop and never returns.
  virtual void CreateAndServe(DialogKind kind, const WindowContent& content, AnswerWord& answer,
                              const std::function<void(DialogWindow*)>& shown,
                              const std::function<void(const std::string&)>& failed) = 0;
  // Starts a request thread. False, with the reason, when it cannot start.
  virtual bool StartThread(std::function<void()> body, std::string* why);
  // Called on the asking thread before each read of the answer word; a test
  // back end lets its scripted operator act here, at virtual times.
  virtual void BeforeAnswerRead(DialogKind /*kind*/, AnswerWord& /*answer*/) {}
};

// Starts a thread of its own (normal priority, not suspended, the default
// stack) that runs `body`; nobody waits for it. False, with the reason, when
// the system gives no thread. Each platform's back end provides it.
bool StartDetachedThread(std::function<void()> body, std::string* why);

// The platform's back end (Win32 dialogs; the GTK module on Linux).
Backend& PlatformBackend();

// For tests: every later question goes to `backend` (null: the platform's
// again), and both windows are forgotten, so that the next question of each
// kind makes a new one. Waits for running request threads first.
void UseBackendForTesting(Backend* backend);

// The request threads' bodies and their starters, named as the windows'
// design has them. Each starter returns false when the thread could not be
// started.
bool StartPromptDialog(kinds::DialogRequest* request);
bool StartImgDialog(kinds::DialogRequest* request);

// How the request block's texts are read.
uintptr_t ParseParentRef(const char* text);  // decimal, blanks and a sign allowed; else 0
uint32_t ParseBkColor(const char* text);     // unsigned decimal at the start; else 0

// Library lifecycle: keeps the plug-in loaded from the first window thread
// on, since unloading code that a thread still runs would crash the station.
void KeepLibraryLoaded();

// The plug-in's own lines in the run log.
extern const char kLogThreadStarted[];   // "Create ImgDialog thread success"
extern const char kLogDialogAsked[];     // "Create image Dialog success"
extern const char kLogInitializing[];    // "Initializing image dialog..."
extern const char kLogSettingPath[];     // "Seting image file path: "
extern const char kLogBeforeShowPic[];   // "Before invoke ShowPic fuction"
extern const char kLogAfterShowPic[];    // "After invoke ShowPic fuction"

void WriteRunLog(const std::string& runLogName, const std::string& line);

}  // namespace operator_ui
