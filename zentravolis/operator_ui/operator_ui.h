// The operator's windows: the yes/no prompt and the picture question. Items
// call AskOperator or AskAboutPicture on the host's calling thread; each
// window lives on a user-interface thread of its own, made by the first
// question of its kind and re-used for the rest of the process. A host may
// answer the questions itself instead (OperatorSetHandler).
//
// Back ends: Win32 dialogs from the DLL's own templates 1000 and 1001; on
// Linux a GTK 3 module that the plug-in loads at the first question, so the
// plug-in runs without desktop libraries until a window is really needed.
#pragma once

#include <string>

#include "kinds/item_contract.h"
#include "platform/win32_types.h"
#include "platform/zv_api.h"

namespace operator_ui {

// The answer word of a window: 0 while unanswered, then the button pressed.
enum OperatorAnswer {
  kNoAnswer = 0,
  kFirstButton = 1,   // "是" / "成功", also Enter
  kSecondButton = 2,  // "否" / "失败", also Escape
  kClosed = 3,        // the window's close box; also every answer that could
                      // not be had (no window, no thread): counts as failed
};

// The `kind` passed to an OperatorHandler.
enum QuestionKind { kPromptQuestion = 0, kPictureQuestion = 1 };

// The run log a question's lines go to: the file's name and the asker's
// writer of stamped lines. The windows write from their own threads, so
// both are copied with each question.
struct RunLog {
  using Writer = void (*)(const std::string& fileName, const std::string& line);
  std::string fileName;
  Writer write = nullptr;  // null: the question logs nothing
  void Line(const std::string& line) const {
    if (write) write(fileName, line);
  }
};

// Puts `question` (GBK, at most 127 bytes are shown) in the prompt window
// and waits for the operator: first 1000 ms, then a look at the answer every
// 100 ms, with no time limit while a window shows the question. 1, 2 or 3;
// only 1 is a pass. The question goes into `request.prompt`; the window's
// parent, title and colour come from the rest of `request`.
int AskOperator(const char* question, kinds::DialogRequest& request, const RunLog& log);

// Shows the picture file `path` in the picture window with "成功"/"失败" and
// waits as AskOperator does. Sets the current picture path first.
int AskAboutPicture(const char* path, const kinds::DialogRequest& request, const RunLog& log);

// The full path of the picture file the next picture request shows.
void SetCurrentPicturePath(const std::string& path);
std::string CurrentPicturePath();

// What the export OperatorSetHandler does: from now on every question goes
// to `handler` on the asking thread, with `context`, instead of a window; a
// null handler puts the windows back.
void SetOperatorHandler(OperatorHandler handler, void* context);

// The windows' state as loaded: no host answerer, no current picture.
void ResetQuestions();

// ShowPic's failure code, the system's generic E_FAIL.
constexpr long kShowPicFailed = static_cast<long>(0x80004005UL);

// Draws the picture file `path` stretched into the rectangle (0, 0) to
// (width, height) of `target`, reading and decoding the file on every call.
// `target` is the window (HWND) on Windows; on Linux it is the cairo drawing
// context (cairo_t*) of the window's client area. 0, or kShowPicFailed when
// the file is missing, empty or not a picture, or nothing could be drawn.
long ShowPic(const char* path, void* target, int width, int height);

#ifdef _WIN32
// The DLL's module handle, which its load hands over: the dialogs find
// their templates through it, from whichever thread makes them.
void SetLibraryModule(HMODULE module);
#endif

}  // namespace operator_ui
