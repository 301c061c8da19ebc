// The shared part of the operator windows: the questions, the request
// threads, the one window per kind and the hand-off of each question.
//
// Order of a question: the asking item writes the request block, takes the
// next question number, copies what the window is to show and starts the
// request thread. That thread makes the window's answer word its question's
// (or makes the window), shows the window, and only then hands the question
// number back. The asking item waits the 1000 ms and then for that hand-off
// before its first read of the answer, so every answer it reads was given to
// the window showing its own question. A thread that comes after its item
// stopped waiting, or after a newer question, shows nothing.
#include "operator_ui/operator_ui.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "operator_ui/dialog_backend.h"
#include "platform/platform.h"

namespace operator_ui {

const char kLogThreadStarted[] = "Create ImgDialog thread success";
const char kLogDialogAsked[] = "Create image Dialog success";
const char kLogInitializing[] = "Initializing image dialog...";
const char kLogSettingPath[] = "Seting image file path: ";
const char kLogBeforeShowPic[] = "Before invoke ShowPic fuction";
const char kLogAfterShowPic[] = "After invoke ShowPic fuction";

namespace {

constexpr DWORD kFirstWaitMs = 1000;
constexpr DWORD kAnswerPollMs = 100;
// Real time a request thread gets to take its question over once the first
// wait is done; a window that needs longer is as good as none.
std::atomic<unsigned> handOffLimitMs{30000};

const char kPictureCaption[] = "请根据图片判断拍照是否成功？";

// The host's answerer (set between items by the host) and the current
// picture (set by the asking item): both read on the asking thread only.
struct Questions {
  OperatorHandler handler = nullptr;
  void* context = nullptr;
  std::string picturePath;
};
Questions questions;

struct Slot {
  AnswerWord answer;
  std::mutex requestLock;            // one request thread of this kind at a time
  DialogWindow* window = nullptr;    // under requestLock; the window of the process
  std::mutex handOffLock;
  std::condition_variable handedOff;
  uint32_t asked = 0;                // under handOffLock: the last question's number
  uint32_t served = 0;               // the last question a request thread took over
  uint32_t abandoned = 0;            // the last question its item stopped waiting for
  std::string failure;               // why `served` has no window showing it
};

Slot slots[2];
Slot& SlotOf(DialogKind kind) { return slots[static_cast<int>(kind)]; }

std::atomic<Backend*> testBackend{nullptr};
Backend& CurrentBackend() {
  Backend* b = testBackend.load();
  return b ? *b : PlatformBackend();
}

std::string BoundedText(const char* text, size_t size) {
  return std::string(text, strnlen(text, size));
}

// Copies at most 127 bytes of a GBK text, never half a character.
void CopyQuestion(char* to, const char* question) {
  const size_t length = question ? std::strlen(question) : 0;
  const size_t used = plat::GbkFit(question, length, kinds::kDialogTextSize - 1);
  if (used) std::memcpy(to, question, used);
  to[used] = '\0';
}

int AsAnswer(int value) { return (value >= 1 && value <= 3) ? value : kClosed; }

void HandOff(Slot& slot, uint32_t question, const std::string& why) {
  std::lock_guard<std::mutex> lock(slot.handOffLock);
  if (question <= slot.served) return;
  slot.served = question;
  slot.failure = why;
  slot.handedOff.notify_all();
}

uint32_t NextQuestion(Slot& slot) {
  std::lock_guard<std::mutex> lock(slot.handOffLock);
  return ++slot.asked;
}

// Whether the item still waits for `question`: none newer has been asked and
// its item has not given up on it.
bool StillAsked(Slot& slot, uint32_t question) {
  std::lock_guard<std::mutex> lock(slot.handOffLock);
  return question == slot.asked && question > slot.abandoned;
}

// What the window of `kind` shows for the current request, read on the
// asking thread.
WindowContent ContentOf(DialogKind kind, const kinds::DialogRequest& request, const RunLog& log) {
  WindowContent content;
  content.parentRef = ParseParentRef(request.parentRef);
  content.bkColor = ParseBkColor(request.bkColor);
  content.log = log;
  if (kind == DialogKind::kPrompt) {
    content.text = BoundedText(request.prompt, sizeof request.prompt);
    content.title = "Window:" + BoundedText(request.windowName, sizeof request.windowName);
  } else {
    content.text = plat::NativePath(CurrentPicturePath());
    content.title = kPictureCaption;
  }
  return content;
}

// The request thread's work for either window.
void ServeRequest(DialogKind kind, uint32_t question, const WindowContent& content) {
  Slot& slot = SlotOf(kind);
  std::unique_lock<std::mutex> lock(slot.requestLock);
  const RunLog& log = content.log;
  if (!StillAsked(slot, question) || !slot.answer.Reset(question)) return;

  if (slot.window) {
    if (kind == DialogKind::kPicture) log.Line(kLogSettingPath + content.text);
    std::string why;
    bool shown = slot.window->Update(content, &why);
    HandOff(slot, question, shown ? std::string() : why);
    return;
  }

  if (kind == DialogKind::kPicture) log.Line(kLogInitializing);
  bool handed = false;
  CurrentBackend().CreateAndServe(
      kind, content, slot.answer,
      [&](DialogWindow* window) {
        slot.window = window;
        handed = true;
        HandOff(slot, question, std::string());
        lock.unlock();  // later requests may update the window from here on
      },
      [&](const std::string& why) {
        handed = true;
        HandOff(slot, question, why);
      });
  if (!handed) HandOff(slot, question, "the window's thread ended before showing it");
}

// Starts the request thread of a new question; its number in `question`.
bool StartRequest(DialogKind kind, const kinds::DialogRequest* request, const RunLog& log,
                  uint32_t* question, std::string* why) {
  Slot& slot = SlotOf(kind);
  WindowContent content = ContentOf(kind, *request, log);
  const uint32_t number = NextQuestion(slot);
  *question = number;
  KeepLibraryLoaded();
  return CurrentBackend().StartThread(
      [kind, number, content] { ServeRequest(kind, number, content); }, why);
}

// The asking item's side once the request thread has been started.
int WaitForAnswer(DialogKind kind, uint32_t question, const char* what, const RunLog& log) {
  Slot& slot = SlotOf(kind);
  plat::Sleep(kFirstWaitMs);
  std::string why;
  {
    std::unique_lock<std::mutex> lock(slot.handOffLock);
    const unsigned limit = handOffLimitMs.load();
    if (!slot.handedOff.wait_for(lock, std::chrono::milliseconds(limit),
                                 [&] { return slot.served >= question; })) {
      slot.abandoned = question;  // its thread, should it come, shows nothing
      why = "its thread did not take the question over within " + std::to_string(limit) + " ms";
    } else if (slot.served != question) {
      why = "a newer question took the window";
    } else {
      why = slot.failure;
    }
  }
  if (!why.empty()) {
    log.Line(std::string(what) + " not shown (" + why + "): the answer counts as failed");
    return kClosed;
  }
  Backend& backend = CurrentBackend();
  for (;;) {
    backend.BeforeAnswerRead(kind, slot.answer);
    int answer = slot.answer.Read(question);
    if (answer != kNoAnswer) return AsAnswer(answer);
    plat::Sleep(kAnswerPollMs);
  }
}

// A picture the window could not draw is no question: the operator would
// see an empty area and might pass it. Missing, unreadable and empty files
// are refused here, for every back end; a window refuses what it cannot
// decode.
bool PictureCanBeShown(const std::string& path, std::string* why) {
  FILE* file = path.empty() ? nullptr : plat::OpenFile(path, "rb");
  if (!file) {
    *why = "the picture " + path + " cannot be opened";
    return false;
  }
  const bool empty = std::fgetc(file) == EOF;
  std::fclose(file);
  if (empty) *why = "the picture " + path + " is empty";
  return !empty;
}

}  // namespace

bool Backend::StartThread(std::function<void()> body, std::string* why) {
  return StartDetachedThread(std::move(body), why);
}

uintptr_t ParseParentRef(const char* text) {
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE || value <= 0) return 0;
  if (static_cast<unsigned long long>(value) > UINTPTR_MAX) return 0;
  return static_cast<uintptr_t>(value);
}

uint32_t ParseBkColor(const char* text) {
  uint64_t value = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > 0xFFFFFFFFu) return 0;  // not a colour value
  }
  // Red, green and blue; the top byte of a colour value is always 0.
  return static_cast<uint32_t>(value) & 0x00FFFFFFu;
}

bool StartPromptDialog(const kinds::DialogRequest* request, const RunLog& log, uint32_t* question) {
  std::string why;
  if (StartRequest(DialogKind::kPrompt, request, log, question, &why)) return true;
  log.Line("Operator prompt not shown (no thread: " + why + "): the answer counts as failed");
  return false;
}

bool StartImgDialog(const kinds::DialogRequest* request, const RunLog& log, uint32_t* question) {
  std::string why;
  if (StartRequest(DialogKind::kPicture, request, log, question, &why)) {
    log.Line(kLogThreadStarted);
    return true;
  }
  log.Line("Image dialog not shown (no thread: " + why + "): the answer counts as failed");
  return false;
}

int AskOperator(const char* question, kinds::DialogRequest& request, const RunLog& log) {
  CopyQuestion(request.prompt, question);
  if (questions.handler) {
    int answer = AsAnswer(questions.handler(questions.context, kPromptQuestion, request.prompt));
    plat::Sleep(kFirstWaitMs);
    return answer;
  }
  uint32_t asked = 0;
  if (!StartPromptDialog(&request, log, &asked)) return kClosed;
  return WaitForAnswer(DialogKind::kPrompt, asked, "Operator prompt", log);
}

int AskAboutPicture(const char* path, const kinds::DialogRequest& request, const RunLog& log) {
  SetCurrentPicturePath(path ? path : "");
  std::string why;
  if (!PictureCanBeShown(CurrentPicturePath(), &why)) {
    log.Line("Image dialog not shown (" + why + "): the answer counts as failed");
    return kClosed;
  }
  if (questions.handler) {
    // The host opens the file itself: it gets the path the system knows.
    const std::string shown = plat::NativePath(CurrentPicturePath());
    log.Line(kLogThreadStarted);
    log.Line(kLogSettingPath + shown);
    int answer = AsAnswer(questions.handler(questions.context, kPictureQuestion, shown.c_str()));
    log.Line(kLogDialogAsked);
    plat::Sleep(kFirstWaitMs);
    return answer;
  }
  uint32_t asked = 0;
  if (!StartImgDialog(&request, log, &asked)) return kClosed;
  log.Line(kLogDialogAsked);
  return WaitForAnswer(DialogKind::kPicture, asked, "Image dialog", log);
}

// Written and read by the asking item only.
void SetCurrentPicturePath(const std::string& path) { questions.picturePath = path; }
std::string CurrentPicturePath() { return questions.picturePath; }

// Set by the host between items, read by the asking item: one thread.
void SetOperatorHandler(OperatorHandler handler, void* context) {
  questions.handler = handler;
  questions.context = handler ? context : nullptr;
}

void ResetQuestions() { questions = Questions(); }

void UseBackendForTesting(Backend* backend) {
  for (Slot& slot : slots) {
    std::lock_guard<std::mutex> request(slot.requestLock);
    std::lock_guard<std::mutex> handOff(slot.handOffLock);
    slot.window = nullptr;
    // Numbers go on: an answer word never goes back to an older question.
    slot.served = slot.abandoned = slot.asked;
    slot.failure.clear();
  }
  testBackend.store(backend);
}

void SetHandOffLimitForTesting(unsigned ms) { handOffLimitMs.store(ms); }

}  // namespace operator_ui
