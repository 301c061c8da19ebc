// The station's side of the plug-in: its exports as a host program calls
// them, and the listener that hears its messages.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exports/zv_exports.h"
#include "plugin_loader.h"

namespace zvstation {

class Console;

// What is shown before each message: the lines the plug-in traced since the
// last one (TraceView).
class TraceFlush {
 public:
  virtual void Flush() = 0;

 protected:
  ~TraceFlush() = default;
};

// The host library's own, found through the plug-in that loaded it.
#ifdef _WIN32
constexpr const char* kHostLibrary = "Plenkor.dll";
#else
constexpr const char* kHostLibrary = "libPlenkor.so";
#endif
typedef int(ZV_CALL* SetResultsFn)(const char*);
typedef void (*UploadObserverFn)(void*, const char*, long long, const char*);
typedef void (*SetUploadObserverFn)(UploadObserverFn, void*);
typedef int (*PutRunSummaryFn)(int, const char*, int, int, const char*, int, int);
typedef long long (*LineStatusFn)(char*, int);
typedef long long (*LineFlushFn)(int);
typedef void (*LineCloseFn)();
typedef int (*LineContactFn)(int, char*, int);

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
  TraceFlush* trace = nullptr;  // shown before each message
  // Sees every message first, on the plug-in's thread; it may hold that
  // thread for good (a run the station is ending).
  std::function<void(const char*)> gate;
  std::mutex mu;
  std::vector<std::string> messages;

  std::vector<std::string> Take();
};

void ZV_CALL OnMessage(void* context, const char* text);

// The plug-in, loaded, with the exports the station calls.
struct PluginBinding {
  PluginBinding() = default;
  PluginBinding(const PluginBinding&) = delete;
  PluginBinding& operator=(const PluginBinding&) = delete;
  // The forwarder's thread ends before the libraries go: one still talking
  // to the server when the process exits is cut off by the system.
  ~PluginBinding() {
    if (lineClose) lineClose();
  }

  std::unique_ptr<PluginLibrary> lib;
  AT_MMI_TEST_Fn mmiTest = nullptr;
  ComPortOpen_Ex_Fn openEx = nullptr;
  ComPortClose_Ex_Fn closeEx = nullptr;
  AT_CMD_Fn atCmd = nullptr;
  ComPortSetDevice_Fn setDevice = nullptr;  // Linux only
  SetResultsFn setResults = nullptr;  // of the host library the plug-in loaded
  PutRunSummaryFn putRunSummary = nullptr;
  ComPortSetTrace_Fn setTrace = nullptr;  // null: a plug-in without the line trace
  OutcomeSetObserver_Fn setOutcomeObserver = nullptr;
  // The station's name and the line database (null: an older host library).
  SetResultsFn setStationName = nullptr;
  SetResultsFn setLineDatabase = nullptr;
  LineStatusFn lineStatus = nullptr;
  LineFlushFn lineFlush = nullptr;
  LineCloseFn lineClose = nullptr;
  LineContactFn lineContact = nullptr;

  // Every upload of the host library goes into `log` from then on.
  void Observe(UploadLog* log);

  // False with one line in `error` when the file is not a loadable plug-in.
  bool Load(const std::string& path, std::string& error);

 private:
  SetUploadObserverFn setObserver_ = nullptr;
};

}  // namespace zvstation
