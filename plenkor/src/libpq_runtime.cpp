// The libpq calls of the forwarder, each forwarding to libpq.dll as loaded
// at run time (libpq_runtime.h). Nothing calls one before LibpqLoaded said
// yes.
#include "libpq_runtime.h"

#include <windows.h>
#include <libpq-fe.h>

#include <mutex>

// Every libpq call the forwarder may make: result type, name, parameters
// with names, the names alone.
#define ZV_LIBPQ_CALLS(X)                                                                          \
  X(PQconninfoOption*, PQconninfoParse, (const char* a, char** b), (a, b))                         \
  X(void, PQconninfoFree, (PQconninfoOption * a), (a))                                             \
  X(void, PQfreemem, (void* a), (a))                                                               \
  X(PGconn*, PQconnectStartParams, (const char* const* a, const char* const* b, int c), (a, b, c)) \
  X(PostgresPollingStatusType, PQconnectPoll, (PGconn * a), (a))                                   \
  X(PGconn*, PQconnectdbParams, (const char* const* a, const char* const* b, int c), (a, b, c))    \
  X(PGconn*, PQconnectdb, (const char* a), (a))                                                    \
  X(void, PQfinish, (PGconn * a), (a))                                                             \
  X(ConnStatusType, PQstatus, (const PGconn* a), (a))                                              \
  X(PGTransactionStatusType, PQtransactionStatus, (const PGconn* a), (a))                          \
  X(char*, PQerrorMessage, (const PGconn* a), (a))                                                 \
  X(int, PQsocket, (const PGconn* a), (a))                                                         \
  X(int, PQserverVersion, (const PGconn* a), (a))                                                  \
  X(int, PQconnectionNeedsPassword, (const PGconn* a), (a))                                        \
  X(int, PQconnectionUsedPassword, (const PGconn* a), (a))                                         \
  X(const char*, PQparameterStatus, (const PGconn* a, const char* b), (a, b))                      \
  X(int, PQsetnonblocking, (PGconn * a, int b), (a, b))                                            \
  X(PGVerbosity, PQsetErrorVerbosity, (PGconn * a, PGVerbosity b), (a, b))                         \
  X(int, PQisnonblocking, (const PGconn* a), (a))                                                  \
  X(PQnoticeProcessor, PQsetNoticeProcessor, (PGconn * a, PQnoticeProcessor b, void* c), (a, b, c)) \
  X(PGresult*, PQexec, (PGconn * a, const char* b), (a, b))                                        \
  X(PGresult*, PQexecParams,                                                                       \
    (PGconn * a, const char* b, int c, const Oid* d, const char* const* e, const int* f,           \
     const int* g, int h),                                                                         \
    (a, b, c, d, e, f, g, h))                                                                      \
  X(int, PQsendQuery, (PGconn * a, const char* b), (a, b))                                         \
  X(int, PQsendQueryParams,                                                                        \
    (PGconn * a, const char* b, int c, const Oid* d, const char* const* e, const int* f,           \
     const int* g, int h),                                                                         \
    (a, b, c, d, e, f, g, h))                                                                      \
  X(int, PQflush, (PGconn * a), (a))                                                               \
  X(int, PQisBusy, (PGconn * a), (a))                                                              \
  X(int, PQconsumeInput, (PGconn * a), (a))                                                        \
  X(PGresult*, PQgetResult, (PGconn * a), (a))                                                     \
  X(int, PQputCopyData, (PGconn * a, const char* b, int c), (a, b, c))                             \
  X(int, PQputCopyEnd, (PGconn * a, const char* b), (a, b))                                        \
  X(int, PQgetCopyData, (PGconn * a, char** b, int c), (a, b, c))                                  \
  X(ExecStatusType, PQresultStatus, (const PGresult* a), (a))                                      \
  X(char*, PQresultErrorMessage, (const PGresult* a), (a))                                         \
  X(char*, PQresultErrorField, (const PGresult* a, int b), (a, b))                                 \
  X(int, PQntuples, (const PGresult* a), (a))                                                      \
  X(int, PQnfields, (const PGresult* a), (a))                                                      \
  X(char*, PQgetvalue, (const PGresult* a, int b, int c), (a, b, c))                               \
  X(int, PQgetisnull, (const PGresult* a, int b, int c), (a, b, c))                                \
  X(int, PQgetlength, (const PGresult* a, int b, int c), (a, b, c))                                \
  X(char*, PQcmdTuples, (PGresult * a), (a))                                                       \
  X(void, PQclear, (PGresult * a), (a))                                                            \
  X(char*, PQescapeLiteral, (PGconn * a, const char* b, size_t c), (a, b, c))                      \
  X(char*, PQescapeIdentifier, (PGconn * a, const char* b, size_t c), (a, b, c))

namespace {

// A call's number is also its index in kNames and calls. Numbers, names and wrappers all expand
// from the one list, so an entry added there gets all three and the order cannot drift apart;
// kCallCount, coming last, equals the number of entries.
enum Call {
#define ZV_LIBPQ_ENUM(type, name, params, args) k_##name,
  ZV_LIBPQ_CALLS(ZV_LIBPQ_ENUM)
#undef ZV_LIBPQ_ENUM
  kCallCount
};

// GetProcAddress looks for exactly these spellings, so an entry must be named as libpq exports it.
const char* const kNames[] = {
#define ZV_LIBPQ_NAME(type, name, params, args) #name,
    ZV_LIBPQ_CALLS(ZV_LIBPQ_NAME)
#undef ZV_LIBPQ_NAME
};

// Filled by Load in list order. Reading it takes no lock: the filling happens inside call_once, so
// a thread that has had its answer from LibpqLoaded sees the finished table.
FARPROC calls[kCallCount];
std::string failure;  // set once, under the once flag

// Beside Plenkor.dll and nowhere else: a libpq.dll in the working folder or
// on PATH is not the station's to run.
std::wstring BesideThisLibrary() {
  HMODULE self = nullptr;
  // The address of a function in this module finds the module whatever its file is called; a null
  // handle would name the host's executable instead. The reference count is left alone, so there
  // is nothing to free afterwards.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&BesideThisLibrary), &self);
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  // Zero means failure, and a result equal to the buffer size means the path was cut. Both give an
  // empty path, which Load treats as a library that is not there.
  if (n == 0 || n >= MAX_PATH) return L"";
  std::wstring folder(path, n);
  // Keeps the last separator: in "D:\line\Plenkor.dll" it stands at index 7, so everything from 8
  // on goes and "D:\line\" is left for the name to follow.
  folder.erase(folder.find_last_of(L"\\/") + 1);
  return folder + L"libpq.dll";
}

// Runs under LibpqLoaded's once flag. It either fills the whole table and leaves `failure` empty,
// or stops at the first problem with the reason in `failure`.
void Load() {
  const std::wstring path = BesideThisLibrary();
  // With a full path, this flag makes Windows look for the DLLs that libpq itself needs in libpq's
  // folder instead of the host executable's. The handle is not freed, since the pointers in
  // `calls` are good only while the library stays loaded.
  HMODULE lib = path.empty() ? nullptr
                             : LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!lib) {
    failure = "libpq.dll is not beside Plenkor.dll (system error " +
              std::to_string(GetLastError()) + "): results stay in the station's file";
    return;
  }
  for (int i = 0; i < kCallCount; ++i) {
    calls[i] = GetProcAddress(lib, kNames[i]);
    // One missing export refuses the whole library, even if the slots before it are filled. An
    // unsuitable libpq.dll thus shows at set-up and not in the middle of a batch.
    if (!calls[i]) {
      failure = std::string("libpq.dll has no ") + kNames[i] +
                ": results stay in the station's file";
      return;
    }
  }
  // The forwarder's thread runs Plenkor.dll's code from now on until the
  // process ends: a host that frees the plug-in (and with it this DLL) must
  // not pull that code from under it.
  HMODULE pinned = nullptr;
  // Reached only when every call was found: after a failed load this DLL is not pinned and the
  // host can still unload it.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&Load), &pinned);
}

// GetProcAddress gives each pointer one general type, so it must be cast back to the call's real
// signature before use. The slot is not tested for null here; that rests on LibpqLoaded having
// said yes.
template <typename Fn>
Fn Get(Call c) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(calls[c]));
}

}  // namespace

bool plenkor::LibpqLoaded(std::string* why) {
  static std::once_flag once;
  // Threads that arrive together wait here until the first has finished loading. A recorded
  // failure stays: a libpq.dll put in place later is not tried again while this library stays
  // loaded. Only an exception out of Load leaves the flag unset for another try.
  std::call_once(once, Load);
  // `why` may be null, and is left untouched on success.
  if (!failure.empty() && why) *why = failure;
  return failure.empty();
}

extern "C" {
// Defines each function under libpq's own name, so callers write plain libpq calls and need no
// import library. PQfinish, for one, becomes a function that fetches slot k_PQfinish and passes
// `a` on; `return` before a void call is valid C++, so one macro serves every result type. As
// libpq-fe.h declares the same names, an entry with the wrong parameters does not compile.
#define ZV_LIBPQ_DEFINE(type, name, params, args) \
  type name params { return Get<type(*) params>(k_##name) args; }
ZV_LIBPQ_CALLS(ZV_LIBPQ_DEFINE)
#undef ZV_LIBPQ_DEFINE
}
