// The shared part of the operator windows: the questions, the request
// threads, the one window per kind and the hand-off of each question.
//
// Order of a question: the asking item writes the request block, takes the
// next question number and starts the request thread. That thread resets
// the window's answer word to 0 (or makes the window), shows the window,
// and only then hands the question number back. The asking item waits the
// 1000 ms and then for that hand-off before its first read of the answer,
// so every answer it reads was given to the window showing its own question.
#include "operator_ui/operator_ui.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dispatch/plugin_state.h"
#include "dispatch/run_log.h"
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
constexpr unsigned kHandOffLimitMs = 30000;

const char kPictureCaption[] = "请根据图片判断拍照是否成功？";

struct Slot {
  AnswerWord answer;
  std::mutex requestLock;            // one request thread of this kind at a time
  DialogWindow* window = nullptr;    // under requestLock; the window of the process
  std::mutex handOffLock;
  std::condition_variable handedOff;
  uint32_t asked = 0;                // under handOffLock: the last question's number
  uint32_t served = 0;               // the last question a request thread took over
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
  size_t length = question ? std::strlen(question) : 0;
  size_t used = 0;
  while (used < length) {
    unsigned char c = static_cast<unsigned char>(question[used]);
    size_t n = (c >= 0x81 && c <= 0xFE && used + 1 < length) ? 2 : 1;
    if (used + n > kinds::kDialogTextSize - 1) break;
    used += n;
  }
  if (used) std::memcpy(to, question, used);
  to[used] = '\0';
}

int AsAnswer(int value) { return (value >= 1 && value <= 3) ? value : kClosed; }

void HandOff(Slot& slot, uint32_t question, const std::string& why) {
  std::lock_guard<std::mutex> lock(slot.handOffLock);
  slot.served = question;
  slot.failure = why;
  slot.handedOff.notify_all();
}

uint32_t NextQuestion(Slot& slot) {
  std::lock_guard<std::mutex> lock(slot.handOffLock);
  return ++slot.asked;
}

// The request thread's work for either window.
void ServeRequest(DialogKind kind, uint32_t question, const kinds::DialogRequest* request,
                  const std::string& runLogName) {
  Slot& slot = SlotOf(kind);
  std::unique_lock<std::mutex> lock(slot.requestLock);
  WindowContent content;
  content.parentRef = ParseParentRef(request->parentRef);
  content.bkColor = ParseBkColor(request->bkColor);
  content.runLogName = runLogName;
  if (kind == DialogKind::kPrompt) {
    content.text = BoundedText(request->prompt, sizeof request->prompt);
    content.title = "Window:" + BoundedText(request->windowName, sizeof request->windowName);
  } else {
    content.text = CurrentPicturePath();
    content.title = kPictureCaption;
  }

  if (slot.window) {
    slot.answer.Reset();
    if (kind == DialogKind::kPicture) WriteRunLog(runLogName, kLogSettingPath + content.text);
    std::string why;
    bool shown = slot.window->Update(content, &why);
    HandOff(slot, question, shown ? std::string() : why);
    return;
  }

  if (kind == DialogKind::kPicture) WriteRunLog(runLogName, kLogInitializing);
  slot.answer.Reset();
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

bool StartRequest(DialogKind kind, kinds::DialogRequest* request, std::string* why) {
  Slot& slot = SlotOf(kind);
  uint32_t question = NextQuestion(slot);
  std::string runLogName = dispatch::State().setup.runLogName;
  KeepLibraryLoaded();
  return CurrentBackend().StartThread(
      [kind, question, request, runLogName] { ServeRequest(kind, question, request, runLogName); },
      why);
}

// The asking item's side once the request thread has been started.
int WaitForAnswer(DialogKind kind, const char* what) {
  Slot& slot = SlotOf(kind);
  plat::Sleep(kFirstWaitMs);
  std::string why;
  {
    std::unique_lock<std::mutex> lock(slot.handOffLock);
    uint32_t question = slot.asked;
    if (!slot.handedOff.wait_for(lock, std::chrono::milliseconds(kHandOffLimitMs),
                                 [&] { return slot.served == question; })) {
      why = "its thread did not take the question over within " +
            std::to_string(kHandOffLimitMs / 1000) + " s";
    } else {
      why = slot.failure;
    }
  }
  if (!why.empty()) {
    WriteRunLog(dispatch::State().setup.runLogName,
                std::string(what) + " not shown (" + why + "): the answer counts as failed");
    return kClosed;
  }
  Backend& backend = CurrentBackend();
  for (;;) {
    backend.BeforeAnswerRead(kind, slot.answer);
    int answer = slot.answer.Read();
    if (answer != kNoAnswer) return AsAnswer(answer);
    plat::Sleep(kAnswerPollMs);
  }
}

struct HostAnswerer {
  OperatorHandler handler;
  void* context;
};
HostAnswerer CurrentAnswerer() {
  const dispatch::PluginState& state = dispatch::State();
  return {state.operatorHandler, state.operatorContext};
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

void WriteRunLog(const std::string& runLogName, const std::string& line) {
  dispatch::CRunLog(runLogName).WriteLine(line);
}

bool StartPromptDialog(kinds::DialogRequest* request) {
  std::string why;
  if (StartRequest(DialogKind::kPrompt, request, &why)) return true;
  WriteRunLog(dispatch::State().setup.runLogName,
              "Operator prompt not shown (no thread: " + why + "): the answer counts as failed");
  return false;
}

bool StartImgDialog(kinds::DialogRequest* request) {
  std::string why;
  if (StartRequest(DialogKind::kPicture, request, &why)) {
    WriteRunLog(dispatch::State().setup.runLogName, kLogThreadStarted);
    return true;
  }
  WriteRunLog(dispatch::State().setup.runLogName,
              "Image dialog not shown (no thread: " + why + "): the answer counts as failed");
  return false;
}

int AskOperator(const char* question) {
  kinds::DialogRequest& request = dispatch::State().dialog;
  CopyQuestion(request.prompt, question);
  HostAnswerer host = CurrentAnswerer();
  if (host.handler) {
    int answer = AsAnswer(host.handler(host.context, kPromptQuestion, request.prompt));
    plat::Sleep(kFirstWaitMs);
    return answer;
  }
  if (!StartPromptDialog(&request)) return kClosed;
  return WaitForAnswer(DialogKind::kPrompt, "Operator prompt");
}

int AskAboutPicture(const char* path) {
  SetCurrentPicturePath(path ? path : "");
  std::string current = CurrentPicturePath();
  HostAnswerer host = CurrentAnswerer();
  if (host.handler) {
    const std::string& log = dispatch::State().setup.runLogName;
    WriteRunLog(log, kLogThreadStarted);
    WriteRunLog(log, kLogSettingPath + current);
    int answer = AsAnswer(host.handler(host.context, kPictureQuestion, current.c_str()));
    WriteRunLog(log, kLogDialogAsked);
    plat::Sleep(kFirstWaitMs);
    return answer;
  }
  if (!StartImgDialog(&dispatch::State().dialog)) return kClosed;
  WriteRunLog(dispatch::State().setup.runLogName, kLogDialogAsked);
  return WaitForAnswer(DialogKind::kPicture, "Image dialog");
}

// Written by the asking item before it starts the request thread, which
// reads it.
void SetCurrentPicturePath(const std::string& path) { dispatch::State().picturePath = path; }
std::string CurrentPicturePath() { return dispatch::State().picturePath; }

// Set by the host between items, read by the asking item: one thread.
void SetOperatorHandler(OperatorHandler handler, void* context) {
  dispatch::PluginState& state = dispatch::State();
  state.operatorHandler = handler;
  state.operatorContext = handler ? context : nullptr;
}

void UseBackendForTesting(Backend* backend) {
  for (Slot& slot : slots) {
    std::lock_guard<std::mutex> request(slot.requestLock);
    std::lock_guard<std::mutex> handOff(slot.handOffLock);
    slot.window = nullptr;
    slot.asked = slot.served = 0;
    slot.failure.clear();
  }
  testBackend.store(backend);
}

}  // namespace operator_ui
