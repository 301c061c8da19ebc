// The station's side of the plug-in: its exports as a host program calls
// them, and the listener that hears its messages.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin_loader.h"

namespace zvstation {

class Console;
class TraceView;

#ifdef _WIN32
#define ZV_CDECL __cdecl
#else
#define ZV_CDECL
#endif

typedef void(ZV_CDECL* MsgCallback)(void*, const char*);
typedef int(ZV_CDECL* ExFn)(const char*, MsgCallback, void*);
typedef int(ZV_CDECL* AtCmdFn)(int, const char*, char*, unsigned int);
typedef int(ZV_CDECL* SetDeviceFn)(int, const char*);
typedef int(ZV_CDECL* SetResultsFn)(const char*);
typedef void(ZV_CDECL* LineTraceFn)(void*, int, int, int, const char*, int, unsigned int);
typedef void(ZV_CDECL* SetTraceFn)(LineTraceFn, void*);
typedef void (*UploadObserverFn)(void*, const char*, long long, const char*);
typedef void (*SetUploadObserverFn)(UploadObserverFn, void*);
typedef int (*PutRunSummaryFn)(int, const char*, int, int, const char*, int, int);

// One upload of the host library, as it reported it.
struct Upload {
  bool run = false;   // a run row, else an item row
  long long row = 0;  // 0: not stored
  std::string error;  // why not
};

// The uploads the host library reported since the last Take().
class UploadLog {
 public:
  void Add(Upload u);
  std::vector<Upload> Take();

 private:
  std::mutex mu_;
  std::vector<Upload> uploads_;
};

// Command transaction outcomes of AT_CMD.
constexpr int kAtOk = 0, kAtTimeout = -2, kAtSendFail = -3;

// What the station hears from the plug-in: every message goes to the
// console and is kept for the call under way, so that the runner can tell
// a tested item from a skipped one and name what failed.
struct Listener {
  Console* console = nullptr;
  TraceView* trace = nullptr;  // shown before each message
  std::mutex mu;
  std::vector<std::string> messages;

  std::vector<std::string> Take();
};

void ZV_CDECL OnMessage(void* context, const char* text);

// The plug-in, loaded, with the exports the station calls.
struct PluginBinding {
  std::unique_ptr<PluginLibrary> lib;
  ExFn mmiTest = nullptr, openEx = nullptr, closeEx = nullptr;
  AtCmdFn atCmd = nullptr;
  SetDeviceFn setDevice = nullptr;  // Linux only
  SetResultsFn setResults = nullptr;  // of the host library the plug-in loaded
  PutRunSummaryFn putRunSummary = nullptr;
  SetTraceFn setTrace = nullptr;  // null: a plug-in without the line trace

  // Every upload of the host library goes into `log` from then on.
  void Observe(UploadLog* log);

  // False with one line in `error` when the file is not a loadable plug-in.
  bool Load(const std::string& path, std::string& error);

 private:
  SetUploadObserverFn setObserver_ = nullptr;
};

}  // namespace zvstation
