// Linux: the operator windows come from the GTK module, loaded beside the
// plug-in at the first question that needs a window. A station without the
// desktop libraries (or without a display) loads and runs the plug-in all
// the same; its questions are then answered as failed, with the reason in
// the run log.
#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "operator_ui/dialog_backend.h"
#include "operator_ui/gtk/gtk_module.h"
#include "operator_ui/linux_backend.h"
#include "operator_ui/operator_ui.h"
#include "platform/platform.h"
#include "platform/text/zv_text.h"

namespace operator_ui {
namespace {

std::mutex moduleLock;
const ZvGtkModule* module = nullptr;  // under moduleLock; kept for the process
std::string modulePath;               // empty: beside the plug-in

void GiveAnswer(void* cookie, int value) { static_cast<AnswerWord*>(cookie)->Give(value); }
// The module names the run log; the asker's writer came with the request.
std::atomic<RunLog::Writer> logWriter{nullptr};
void LogLine(const char* runLogName, const char* line) {
  RunLog log{runLogName, logWriter.load()};
  log.Line(line);
}
const ZvGtkHost host = {GiveAnswer, LogLine};

std::string OwnFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&AskOperator), &info) || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

const ZvGtkModule* LoadModule(std::string* why) {
  std::lock_guard<std::mutex> lock(moduleLock);
  if (module) return module;
  std::string path = modulePath.empty() ? OwnFolder() + "/" + ZV_GTK_MODULE_FILE : modulePath;
  // Never unloaded: its thread serves the windows until the process ends.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* error = dlerror();
    *why = "the window module cannot be loaded: " + std::string(error ? error : path);
    return nullptr;
  }
  auto open = reinterpret_cast<ZvGtkModuleOpen>(dlsym(handle, ZV_GTK_MODULE_ENTRY));
  const ZvGtkModule* opened = open ? open(&host) : nullptr;
  if (!opened || opened->abi != ZV_GTK_MODULE_ABI) {
    *why = "the window module " + path + " does not fit this plug-in";
    return nullptr;
  }
  module = opened;
  return module;
}

// The module draws UTF-8; the question and the title are GBK, the picture's
// path is the system's own.
WindowContent InUtf8(DialogKind kind, const WindowContent& c) {
  WindowContent shown = c;
  shown.title = zvtext::GbkToUtf8(c.title);
  if (kind == DialogKind::kPrompt) shown.text = zvtext::GbkToUtf8(c.text);
  return shown;
}

ZvGtkRequest RequestFor(DialogKind kind, const WindowContent& c, AnswerWord& answer) {
  ZvGtkRequest r{};
  r.kind = static_cast<int>(kind);
  r.parent_xid = static_cast<unsigned long>(c.parentRef);
  r.bk_color = c.bkColor;
  r.title = c.title.c_str();
  r.text = c.text.c_str();
  r.run_log_name = c.log.fileName.c_str();
  if (c.log.write) logWriter.store(c.log.write);
  r.cookie = &answer;
  return r;
}

bool Show(const ZvGtkModule* m, const ZvGtkRequest& r, std::string* why) {
  char reason[256] = {0};
  if (m->show(&r, reason, sizeof reason) == 0) return true;
  *why = reason;
  return false;
}

class ModuleWindow : public DialogWindow {
 public:
  ModuleWindow(const ZvGtkModule* m, DialogKind kind, AnswerWord& answer)
      : module_(m), kind_(kind), answer_(answer) {}
  bool Update(const WindowContent& content, std::string* why) override {
    const WindowContent shown = InUtf8(kind_, content);
    return Show(module_, RequestFor(kind_, shown, answer_), why);
  }

 private:
  const ZvGtkModule* module_;
  DialogKind kind_;
  AnswerWord& answer_;
};

class GtkBackend : public Backend {
 public:
  void CreateAndServe(DialogKind kind, const WindowContent& content, AnswerWord& answer,
                      const std::function<void(DialogWindow*)>& shown,
                      const std::function<void(const std::string&)>& failed) override {
    std::string why;
    const ZvGtkModule* m = LoadModule(&why);
    const WindowContent utf8 = InUtf8(kind, content);
    if (!m || !Show(m, RequestFor(kind, utf8, answer), &why)) {
      failed(why);
      return;
    }
    // The module's thread serves the window from here on.
    shown(new ModuleWindow(m, kind, answer));
  }
};

}  // namespace

bool StartDetachedThread(std::function<void()> body, std::string* why) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error& e) {
    *why = e.what();
    return false;
  }
}

Backend& PlatformBackend() {
  static GtkBackend backend;
  return backend;
}

void SetGtkModulePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(moduleLock);
  modulePath = path;
}

void KeepLibraryLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&AskOperator), &info) && info.dli_fname) {
      // Marks the loaded plug-in as never to be unloaded (a program that
      // carries this code itself is never unloaded anyway).
      dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
  });
}

long ShowPic(const char* path, void* target, int width, int height) {
  std::string why;
  const ZvGtkModule* m = LoadModule(&why);
  // The plug-in names its files the Windows way; GdkPixbuf opens the
  // system's form of the same name.
  return m && path ? m->show_pic(plat::NativePath(path).c_str(), target, width, height) : kShowPicFailed;
}

}  // namespace operator_ui
