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
#include <termios.h>
#include <unistd.h>
#define ZV_CDECL
#endif

namespace zvstation {
namespace {

typedef int(ZV_CDECL* OperatorHandlerFn)(void* context, int kind, const char* text);
typedef void(ZV_CDECL* SetHandlerFn)(OperatorHandlerFn handler, void* context);

int ZV_CDECL TerminalHandler(void* context, int kind, const char* text) {
  return static_cast<OperatorDesk*>(context)->AskAtTerminal(kind, text ? text : "");
}

int ZV_CDECL SimHandler(void* context, int kind, const char* text) {
  return zvsim::SimOperator::Handler(context, kind, text);
}

int AnswerOf(int key) {
  if (key == 'y' || key == 'Y') return zvsim::kAnswerYes;
  if (key == 'n' || key == 'N') return zvsim::kAnswerNo;
  if (key == 27) return zvsim::kAnswerClosed;
  return 0;
}

// One key, without waiting for Enter, on a terminal; a line otherwise (a
// pipe: "y", "n", "esc"). The end of the input closes the question.
int ReadAnswer() {
  if (StdinIsTerminal()) {
#ifdef _WIN32
    for (;;) {
      int key = _getch();
      if (key == 0 || key == 0xE0) {  // a function key's second byte follows
        _getch();
        continue;
      }
      if (int a = AnswerOf(key)) return a;
    }
#else
    termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios raw = saved;
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
      int answer = zvsim::kAnswerClosed;
      unsigned char c;
      while (read(STDIN_FILENO, &c, 1) == 1) {
        if (int a = AnswerOf(c)) {
          answer = a;
          break;
        }
      }
      tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      return answer;
    }
#endif
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "esc" || line == "\x1b") return zvsim::kAnswerClosed;
    if (line.size() == 1)
      if (int a = AnswerOf(line[0])) return a;
  }
  return zvsim::kAnswerClosed;
}

}  // namespace

bool ParseOperatorMode(const std::string& text, OperatorMode& mode) {
  if (text == "window") mode = OperatorMode::Window;
  else if (text == "terminal") mode = OperatorMode::Terminal;
  else if (text == "sim") mode = OperatorMode::Sim;
  else if (text == "auto") mode = OperatorMode::Auto;
  else return false;
  return true;
}

bool DisplayAvailable() {
#ifdef _WIN32
  return true;
#else
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
#endif
}

bool MakeReviewFolder(std::string& folder, std::string& error) {
  namespace fs = std::filesystem;
  fs::path program;
#ifdef _WIN32
  char path[MAX_PATH + 1] = {0};
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    error = "cannot tell the station program's folder";
    return false;
  }
  program = path;
#else
  std::error_code ec;
  program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    error = "cannot tell the station program's folder: " + ec.message();
    return false;
  }
#endif
  fs::path image = program.parent_path() / "Image";
  folder = image.string();
  std::error_code made;
  fs::create_directories(image, made);
  if (made || !fs::is_directory(image)) {
    error = "cannot make " + folder + " for the pictures under review" + (made ? ": " + made.message() : "");
    return false;
  }
  return true;
}

OperatorDesk::OperatorDesk(OperatorMode mode, bool embeddedSim, Console& console,
                           zvsim::SimOperator::Look look)
    : mode_(mode), console_(console) {
  if (mode_ == OperatorMode::Auto)
    mode_ = embeddedSim ? OperatorMode::Sim
                        : DisplayAvailable() ? OperatorMode::Window : OperatorMode::Terminal;
  if (mode_ == OperatorMode::Sim) {
    seesDevices_ = look != nullptr;
    sim_ = std::make_unique<zvsim::SimOperator>(std::move(look), [this](uint32_t ms) {
      answerMs_ += ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });
  }
}

OperatorDesk::~OperatorDesk() = default;

bool OperatorDesk::Install(void* setHandler, std::string& error) {
  if (mode_ == OperatorMode::Window) {
    if (setHandler) reinterpret_cast<SetHandlerFn>(setHandler)(nullptr, nullptr);
    return true;
  }
  if (!setHandler) {
    error = "the plug-in has no export OperatorSetHandler, so only its own windows can ask the operator";
    return false;
  }
  SetHandlerFn set = reinterpret_cast<SetHandlerFn>(setHandler);
  if (mode_ == OperatorMode::Sim)
    set(&SimHandler, sim_.get());
  else
    set(&TerminalHandler, this);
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
  if (kind == 1) {
    std::error_code ec;
    const std::string path = text;  // in the system's own form
    uintmax_t size = std::filesystem::file_size(path, ec);
    console_.Line("[operator] judge the photo " + EncodeUtf8(Printable(DecodeGbk(text))) + " (" +
                  (ec ? std::string("missing") : std::to_string(size) + " bytes") +
                  "): good? y: yes, n: no, Esc: close");
  } else {
    console_.Line("[operator] " + EncodeUtf8(Printable(DecodeGbk(text))) + "  y: yes, n: no, Esc: close");
  }
  int answer = ReadAnswer();
  console_.Line(std::string("[operator] answered ") +
                (answer == zvsim::kAnswerYes ? "yes" : answer == zvsim::kAnswerNo ? "no" : "close"));
  return answer;
}

}  // namespace zvstation
