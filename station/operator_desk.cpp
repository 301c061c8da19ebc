/*
 * Settles who answers the plug-in's questions: its own windows, keys at this terminal, or a
 * simulated operator. The constructor turns Auto into one of these, CanAnswer tells whether the
 * choice can work here, and Install registers the matching handler with the plug-in. A terminal
 * question then runs through AskAtTerminal, which drops earlier keys, shows the text and waits in
 * ReadAnswer. Outside Windows, Install also turns the terminal's echo off, and RestoreTerminal
 * brings back the state it saved.
 */
#include "operator_desk.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "console.h"
#include "os_support.h"
#include "text_codec.h"

#ifdef _WIN32
#include <windows.h>
#include <conio.h>
#define ZV_CDECL __cdecl
#else
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#define ZV_CDECL
#endif

namespace zvstation {
namespace {

typedef int(ZV_CDECL* OperatorHandlerFn)(void* context, int kind, const char* text);
typedef void(ZV_CDECL* SetHandlerFn)(OperatorHandlerFn handler, void* context);

// The context is the `this` that Install registered, so the desk must outlive the plug-in's last
// question. AskAtTerminal makes a std::string of the text, which a null pointer would break.
int ZV_CDECL TerminalHandler(void* context, int kind, const char* text) {
  return static_cast<OperatorDesk*>(context)->AskAtTerminal(kind, text ? text : "");
}

// The context here is the SimOperator itself, not the desk.
int ZV_CDECL SimHandler(void* context, int kind, const char* text) {
  return zvsim::SimOperator::Handler(context, kind, text);
}

// 0 means the key answers nothing and ReadAnswer goes on reading, so no answer code may be 0.
int AnswerOf(int key) {
  if (key == 'y' || key == 'Y') return zvsim::kAnswerYes;
  if (key == 'n' || key == 'N') return zvsim::kAnswerNo;
  if (key == 27) return zvsim::kAnswerClosed;
  return 0;
}

constexpr int kNobody = -1;  // the terminal is gone: nobody can answer

#ifdef _WIN32
// Keys typed before the question was shown are dropped; a function or
// arrow key comes as 0 or 0xE0 and a second byte, never as Escape.
void DropTypedAhead() {
  while (_kbhit()) _getch();
}

int ReadAnswer() {
  for (;;) {
    if (!_kbhit()) {
      Sleep(50);
      continue;
    }
    int key = _getch();
    if (key == 0 || key == 0xE0) {
      // Takes the second byte, which the next turn would otherwise read as a typed key.
      _getch();
      continue;
    }
    if (int a = AnswerOf(key)) return a;
  }
}
#else
// A hang-up also counts as ready, so that the read after it can find the end of the input. An
// interrupted poll counts as not ready.
bool ReadyWithin(int ms) {
  pollfd p = {STDIN_FILENO, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

void DropTypedAhead() { tcflush(STDIN_FILENO, TCIFLUSH); }

// One key without Enter; an Escape followed at once by more bytes is a
// function or arrow key (ESC [ A), not Escape. Ctrl-D ends the input.
int ReadAnswer() {
  termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return kNobody;
  termios raw = saved;
  // ISIG is left as it was, so where it is set Ctrl-C still raises its signal instead of arriving
  // as a byte.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  int answer = 0;
  while (!answer) {
    if (!ReadyWithin(100)) continue;
    unsigned char keys[64];
    ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      answer = kNobody;
      break;
    }
    for (ssize_t i = 0; i < n && !answer; ++i) {
      // With ICANON off the terminal hands Ctrl-D over as byte 4 instead of ending the input, so
      // it is recognised here.
      if (keys[i] == 4) {
        answer = kNobody;
        break;
      }
      if (keys[i] != 27) {
        // The first key that answers wins: of "xyn", x gives 0, y gives yes, and the loop ends
        // before n.
        answer = AnswerOf(keys[i]);
        continue;
      }
      // ESC [ A in one read has n = 3 and i + 1 = 1, so it is a sequence. An Escape at the end of
      // the buffer gets 30 ms for more bytes to follow.
      if (i + 1 < n || ReadyWithin(30)) {
        // A sequence: drop it and whatever else came with it.
        while (ReadyWithin(30) && read(STDIN_FILENO, keys, sizeof keys) > 0) {
        }
        // The drain may have overwritten `keys`, so the old n no longer describes it. The answer
        // is still 0, and the outer loop waits for the next key.
        break;
      }
      answer = zvsim::kAnswerClosed;
    }
  }
  // Goes back to the state at entry, which after Install has echo off, not to the terminal's
  // original state.
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return answer;
}
#endif

}  // namespace

// Names match exactly, in lower case; on false `mode` is left untouched.
bool ParseOperatorMode(const std::string& text, OperatorMode& mode) {
  if (text == "window") mode = OperatorMode::Window;
  else if (text == "terminal") mode = OperatorMode::Terminal;
  else if (text == "sim") mode = OperatorMode::Sim;
  else if (text == "auto") mode = OperatorMode::Auto;
  else return false;
  return true;
}

const char* OperatorModeName(OperatorMode mode) {
  switch (mode) {
    case OperatorMode::Window: return "window";
    case OperatorMode::Terminal: return "terminal";
    case OperatorMode::Sim: return "sim";
    case OperatorMode::Auto: break;
  }
  return "auto";
}

bool DisplayAvailable() {
#ifdef _WIN32
  return true;
#else
  // A variable that is set but empty counts as no display.
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
#endif
}

bool MakeReviewFolder(std::string& folder, std::string& error) {
  namespace fs = std::filesystem;
  std::string program;
  if (!ProgramFolder(program, error)) return false;
  fs::path image = fs::path(program) / "Image";
  folder = image.string();
  std::error_code made;
  fs::create_directories(image, made);
  // create_directories also returns false for a folder that already exists, so the error code and
  // the folder itself are checked instead of its result.
  if (made || !fs::is_directory(image)) {
    error = "cannot make " + folder + " for the pictures under review" + (made ? ": " + made.message() : "");
    return false;
  }
  return true;
}

OperatorDesk::OperatorDesk(OperatorMode mode, bool embeddedSim, Console& console,
                           zvsim::SimOperator::Look look)
    : mode_(mode), console_(console) {
  // An embedded simulator comes before a display: Auto picks Window only without the simulator,
  // and Terminal when there is no display either.
  if (mode_ == OperatorMode::Auto)
    mode_ = embeddedSim ? OperatorMode::Sim
                        : DisplayAvailable() ? OperatorMode::Window : OperatorMode::Terminal;
  if (mode_ == OperatorMode::Sim) {
    // Must be read before the std::move below, which may leave `look` empty.
    seesDevices_ = look != nullptr;
    // Each simulated wait is added to answerMs_, whose growth RunHandset counts into the run's
    // floor. The lambda holds `this`, so the desk must stay at its address.
    sim_ = std::make_unique<zvsim::SimOperator>(std::move(look), [this](uint32_t ms) {
      answerMs_ += ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });
  }
}

#ifdef _WIN32
struct OperatorDesk::SavedTerminal {};
void OperatorDesk::RestoreTerminal() {}
#else
// Between questions the terminal does not echo: a key typed ahead would
// land in the result table (and is dropped when the next question shows).
struct OperatorDesk::SavedTerminal {
  termios before{};
};
// Does nothing unless Install saved a state, and may be called again. Station::EndAtQuestion calls
// it itself because _exit runs no destructors.
void OperatorDesk::RestoreTerminal() {
  if (terminal_) tcsetattr(STDIN_FILENO, TCSANOW, &terminal_->before);
}
#endif

OperatorDesk::~OperatorDesk() { RestoreTerminal(); }

bool OperatorDesk::CanAnswer(std::string& why) const {
  if (mode_ == OperatorMode::Window && !DisplayAvailable()) {
    why = "the operator's windows need a display, and DISPLAY (or WAYLAND_DISPLAY) is not set: every question "
          "would fail unseen; answer at the terminal (--operator terminal) or give the station its display";
    return false;
  }
  if (mode_ == OperatorMode::Terminal && !StdinIsTerminal()) {
    why = "the terminal operator answers with keys at a terminal, and standard input is not one (a pipe, a file "
          "or nothing): nobody could answer; run the station at a terminal, or use --operator window";
    return false;
  }
  return true;
}

bool OperatorDesk::Install(void* setHandler, std::string& error) {
  if (mode_ == OperatorMode::Window) {
    // A null handler leaves the asking to the plug-in's own windows; without the export there is
    // nothing to reset.
    if (setHandler) reinterpret_cast<SetHandlerFn>(setHandler)(nullptr, nullptr);
    return true;
  }
  if (!setHandler) {
    error = "the plug-in has no export OperatorSetHandler, so only its own windows can ask the operator";
    return false;
  }
  SetHandlerFn set = reinterpret_cast<SetHandlerFn>(setHandler);
  if (mode_ == OperatorMode::Sim) {
    set(&SimHandler, sim_.get());
    return true;
  }
  set(&TerminalHandler, this);
#ifndef _WIN32
  // The state is saved before ECHO is cleared in `t`; the other way round RestoreTerminal would
  // leave the terminal silent.
  termios t{};
  if (StdinIsTerminal() && tcgetattr(STDIN_FILENO, &t) == 0) {
    terminal_ = std::make_unique<SavedTerminal>();
    terminal_->before = t;
    t.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
  }
#endif
  return true;
}

std::string OperatorDesk::Describe() const {
  switch (mode_) {
    case OperatorMode::Window: return "the plug-in's windows";
    case OperatorMode::Terminal: return "this terminal (y: yes, n: no, Esc: close)";
    case OperatorMode::Sim:
      return seesDevices_ ? "the simulated operator, watching the simulated handset"
                          : "the simulated operator (it cannot see the devices: every function counts as working)";
    case OperatorMode::Auto: break;
  }
  return "";
}

int OperatorDesk::AskAtTerminal(int kind, const char* text) {
  // A key typed before the question shows answers nothing.
  DropTypedAhead();
  if (kind == 1) {
    std::error_code ec;
    const std::string path = text;  // in the system's own form
    // With `ec` a failure does not throw through the plug-in that called the handler; whatever the
    // failure, the line says "missing".
    uintmax_t size = std::filesystem::file_size(path, ec);
    console_.Line("[operator] judge the photo " + EncodeUtf8(Printable(DecodeGbk(text))) + " (" +
                  (ec ? std::string("missing") : std::to_string(size) + " bytes") +
                  "): good? y: yes, n: no, Esc: close");
  } else {
    console_.Line("[operator] " + EncodeUtf8(Printable(DecodeGbk(text))) + "  y: yes, n: no, Esc: close");
  }
  int answer = ReadAnswer();
  // kNobody stays inside this file: if nobody_ returns, the plug-in gets an ordinary close.
  if (answer == kNobody) {
    console_.Line("[operator] standard input is at its end: nobody can answer the questions");
    if (nobody_) nobody_();
    return zvsim::kAnswerClosed;
  }
  console_.Line(std::string("[operator] answered ") +
                (answer == zvsim::kAnswerYes ? "yes" : answer == zvsim::kAnswerNo ? "no" : "close"));
  return answer;
}

}  // namespace zvstation
