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
#include "operator_ui/operator_ui.h"

namespace operator_ui {

enum class DialogKind { kPrompt = 0, kPicture = 1 };

// What a request hands to its window, read from the request block (and the
// current picture path) by the asking item, before the request thread
// starts: the item may ask its next question while a late thread still runs.
struct WindowContent {
  uintptr_t parentRef = 0;  // the host's window; 0: none
  uint32_t bkColor = 0;     // 0x00BBGGRR; 0: the standard look
  std::string title;        // set at creation only
  std::string text;         // the question (GBK), or the picture file's path in
                            // the system's own form
  RunLog log;               // where the window's own log lines go
};

// The answer word of one window, owned by one question at a time. Only a
// shown window answers: a press that reaches a hidden window (one already
// answered) is dropped. The word carries the number of the question it
// belongs to, so a request thread that comes too late can neither take it
// from a newer question nor hand its own answer to one.
class AnswerWord {
 public:
  // Makes the word `question`'s, unanswered and open to the window. False,
  // with nothing changed, when it already belongs to this question or a
  // newer one.
  bool Reset(uint32_t question) {
    uint64_t now = word_.load(std::memory_order_acquire);
    do {
      if (QuestionOf(now) >= question) return false;
    } while (!word_.compare_exchange_weak(now, Pack(question, true, 0), std::memory_order_acq_rel));
    return true;
  }
  // From the window's thread: the button, key or close box, for the question
  // the window shows. False when the window had already answered.
  bool Give(int32_t answer) {
    uint64_t now = word_.load(std::memory_order_acquire);
    do {
      if (!(now & kAccepting)) return false;
    } while (!word_.compare_exchange_weak(now, Pack(QuestionOf(now), false, answer),
                                          std::memory_order_acq_rel));
    return true;
  }
  // The answer given to `question`; 0 while there is none.
  int32_t Read(uint32_t question) const {
    const uint64_t now = word_.load(std::memory_order_acquire);
    return QuestionOf(now) == question ? static_cast<int32_t>(now & kValueMask) : 0;
  }

 private:
  static constexpr uint64_t kAccepting = 1ULL << 31;
  static constexpr uint64_t kValueMask = kAccepting - 1;
  static uint32_t QuestionOf(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
  static uint64_t Pack(uint32_t question, bool accepting, int32_t answer) {
    return (static_cast<uint64_t>(question) << 32) | (accepting ? kAccepting : 0) |
           (static_cast<uint64_t>(static_cast<uint32_t>(answer)) & kValueMask);
  }
  std::atomic<uint64_t> word_{0};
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
// For tests: the real time a request thread gets to take its question over
// (30 s unless set).
void SetHandOffLimitForTesting(unsigned ms);

// The request threads' bodies and their starters, named as the windows'
// design has them. Each starter returns false when the thread could not be
// started; `question` gets the new question's number.
bool StartPromptDialog(const kinds::DialogRequest* request, const RunLog& log, uint32_t* question);
bool StartImgDialog(const kinds::DialogRequest* request, const RunLog& log, uint32_t* question);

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

}  // namespace operator_ui
