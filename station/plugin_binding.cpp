/*
 * Hears what the plug-in and the host library report, and resolves the entry points the station
 * calls. The two callbacks get their object back through a context pointer and add to a list under
 * its mutex; Take() empties that list, so each report is handed out once. Load() fills the
 * function pointers, some from the plug-in itself and some from the host library it pulled in, and
 * has to succeed before Observe() can register the upload callback.
 */
#include "plugin_binding.h"

#include <utility>

#include "console.h"

namespace zvstation {

std::vector<std::string> Listener::Take() {
  std::lock_guard<std::mutex> lock(mu);
  std::vector<std::string> m;
  // Swapping under the lock hands over the whole batch without copying the strings; a message that
  // arrives later goes into the next batch.
  m.swap(messages);
  return m;
}

// The mutex is taken only for the final push_back. A gate that holds this thread for good
// therefore never holds mu, and Take() still works on another thread; the held message is then
// neither shown nor kept.
void ZV_CALL OnMessage(void* context, const char* text) {
  if (!context || !text) return;
  Listener* l = static_cast<Listener*>(context);
  if (l->gate) l->gate(text);
  if (l->trace) l->trace->Flush();
  if (l->console) l->console->PluginText(text);
  std::lock_guard<std::mutex> lock(l->mu);
  l->messages.push_back(text);
}

void UploadLog::Add(Upload u) {
  std::lock_guard<std::mutex> lock(mu_);
  uploads_.push_back(std::move(u));
}

std::vector<Upload> UploadLog::Take() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Upload> u;
  u.swap(uploads_);
  return u;
}

namespace {
// Turns the C arguments into an Upload that owns its text. Table "run_results" with row 42 gives
// run = true, row = 42; another table name, or null, counts as an item row.
void OnUpload(void* context, const char* table, long long row, const char* error) {
  if (!context) return;
  Upload u;
  u.run = table && std::string(table) == "run_results";
  u.row = row;
  u.error = error ? error : "";
  static_cast<UploadLog*>(context)->Add(std::move(u));
}
}  // namespace

// The host library gets the bare pointer, so the log must outlive the reporting.
void PluginBinding::Observe(UploadLog* log) { setObserver_(OnUpload, log); }

bool PluginBinding::Load(const std::string& path, std::string& error) {
  lib = std::make_unique<PluginLibrary>(path);
  if (!lib->loaded()) {
    // dlerror() names the file itself; once is enough.
    std::string why = lib->error();
    if (why.rfind(path + ": ", 0) == 0) why = why.substr(path.size() + 2);
    error = "cannot load the plug-in " + path + ": " + why;
    return false;
  }
  mmiTest = lib->Get<AT_MMI_TEST_Fn>("AT_MMI_TEST");
  openEx = lib->Get<ComPortOpen_Ex_Fn>("ComPortOpen_Ex");
  closeEx = lib->Get<ComPortClose_Ex_Fn>("ComPortClose_Ex");
  atCmd = lib->Get<AT_CMD_Fn>("AT_CMD");
  // setDevice and setTrace are left out of the checks below: they may stay null after a successful
  // Load(), so test them before a call.
  setDevice = lib->Get<ComPortSetDevice_Fn>("ComPortSetDevice");
  setTrace = lib->Get<ComPortSetTrace_Fn>("ComPortSetTrace");
  setOutcomeObserver = lib->Get<OutcomeSetObserver_Fn>("OutcomeSetObserver");
  setResults = reinterpret_cast<SetResultsFn>(lib->DependencySymbol(kHostLibrary, "PlenkorSetResultsPath"));
  setObserver_ = reinterpret_cast<SetUploadObserverFn>(lib->DependencySymbol(kHostLibrary, "PlenkorSetUploadObserver"));
  putRunSummary = reinterpret_cast<PutRunSummaryFn>(lib->DependencySymbol(kHostLibrary, "PlenkorPutRunSummary"));
  // The station name and line functions from here down to lineContact are optional too; null does
  // not fail the load.
  setStationName = reinterpret_cast<SetResultsFn>(lib->DependencySymbol(kHostLibrary, "PlenkorSetStationName"));
  setLineDatabase = reinterpret_cast<SetResultsFn>(lib->DependencySymbol(kHostLibrary, "PlenkorSetLineDatabase"));
  lineStatus = reinterpret_cast<LineStatusFn>(lib->DependencySymbol(kHostLibrary, "PlenkorLineStatus"));
  lineFlush = reinterpret_cast<LineFlushFn>(lib->DependencySymbol(kHostLibrary, "PlenkorLineFlush"));
  lineClose = reinterpret_cast<LineCloseFn>(lib->DependencySymbol(kHostLibrary, "PlenkorLineClose"));
  lineContact = reinterpret_cast<LineContactFn>(lib->DependencySymbol(kHostLibrary, "PlenkorLineContact"));
  // Stops at the first missing export in this order, so the error names just one.
  for (auto [fn, name] : {std::pair<bool, const char*>{mmiTest != nullptr, "AT_MMI_TEST"},
                          {openEx != nullptr, "ComPortOpen_Ex"},
                          {closeEx != nullptr, "ComPortClose_Ex"},
                          {atCmd != nullptr, "AT_CMD"},
                          {setOutcomeObserver != nullptr, "OutcomeSetObserver"}}) {
    if (!fn) {
      error = "the plug-in " + path + " has no export " + name + ": is it Zentravolis?";
      return false;
    }
  }
  if (!setResults || !setObserver_ || !putRunSummary) {
    error = "the plug-in " + path + " was not loaded with the host library " + kHostLibrary +
            " (no PlenkorSetResultsPath, PlenkorSetUploadObserver or PlenkorPutRunSummary)";
    return false;
  }
  return true;
}

}  // namespace zvstation
