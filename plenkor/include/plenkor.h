// Plenkor: the test station's host library as the plug-in links against it.
// Item parameters come from the item's XML block; results go to a SQLite file.
#ifndef PLENKOR_H
#define PLENKOR_H

#if defined(_WIN32)
#  if defined(PLENKOR_BUILDING)
#    define PLENKOR_API __declspec(dllexport)
#  else
#    define PLENKOR_API __declspec(dllimport)
#  endif
#else
#  define PLENKOR_API __attribute__((visibility("default")))
#endif

// Size of the buffer GetTreeListParam writes into, terminator included.
#define PLENKOR_MAX_VALUE 260

class PLENKOR_API CXMLClass {
public:
  // Looks `name` up in the item block `params`: an attribute of the root
  // element, else the text of a child element of that name.
  // 0: found, value copied with its terminator; nonzero: missing.
  // `value` must hold PLENKOR_MAX_VALUE (260) bytes; a value of 260 bytes or
  // more is reported missing and nothing is written. Bytes are copied as they
  // are (the plug-in's texts are GBK). Malformed XML: every name is missing.
  // `flags` is ignored (callers pass 0).
  int GetTreeListParam(const char* params, const char* name, char* value, int flags);
};

class PLENKOR_API CDBClass {
public:
  // One row per call in the results database; null texts become NULL.
  // 0: stored (durably); -1: not stored.
  int DB_PutDatatoPhone(const char* command, bool passed, unsigned int elapsedMs, const char* info,
                        const char* text1, const char* text2, const char* text3, int flag, int window);
  int DB_ExtDatatoPhone(int stationTag, const char* serial, int failed, int durationSec,
                        const char* summary, int flag, int window);
};

// The station keeps one alive while the plug-in is loaded; it holds nothing.
class PLENKOR_API CMNBase {
public:
  CMNBase();
  ~CMNBase();
};

// Results file for the next upload (default "results.db" in the current
// directory). The file is opened here (or at the first upload, when it
// cannot be yet) and stays open until the library unloads or another file is
// named, which closes it cleanly. On Windows the path is in the ANSI code
// page, like every narrow-text Win32 path.
// 0 ok, -1 for null/empty.
extern "C" PLENKOR_API int PlenkorSetResultsPath(const char* path);

// The station's name in every row from now on (default: the computer's
// name). 0 ok, -1 for null/empty.
extern "C" PLENKOR_API int PlenkorSetStationName(const char* name);

// The line database: a libpq connection string or URI
// ("postgresql://host/line", "host=... dbname=..."). Rows stored in the
// results file are forwarded to it in the background, in order and each
// exactly once, retried while the server is away; uploads never wait for it.
// 0: accepted (the forwarder runs); -1: null, empty, not a valid connection
// string, or a build without the forwarder (Windows).
extern "C" PLENKOR_API int PlenkorSetLineDatabase(const char* conninfo);

// Rows of the results file that the line database has not confirmed yet,
// or -1 when no line database is set. `state` (may be null) receives a
// one-line account of the link, e.g. "connected" or why the server is
// unreachable, cut to `size` bytes with its terminator. Waits up to 100 ms
// for the count to include the rows stored just before the call.
extern "C" PLENKOR_API long long PlenkorLineStatus(char* state, int size);

// Ends the forwarder's retry pause and waits up to `timeoutMs` for it to
// have no row waiting, or for an attempt made after the call to fail (the
// server is still away); returns PlenkorLineStatus's count at the end. For
// a station that is closing.
extern "C" PLENKOR_API long long PlenkorLineFlush(int timeoutMs);

// Ends the forwarder's thread; rows not yet confirmed stay in the results
// file for the next start. For a station about to exit: a thread still
// talking to the server when the process ends is cut off by the system
// (under Wine the whole process then dies by a signal).
extern "C" PLENKOR_API void PlenkorLineClose(void);

// How the line database answered the forwarder's latest attempt.
#define PLENKOR_LINE_TRYING 0     // no answer yet since the connection string was set
#define PLENKOR_LINE_CONNECTED 1  // connected: rows go
#define PLENKOR_LINE_AWAY 2       // unreachable (down, starting, no network): rows wait
#define PLENKOR_LINE_REFUSED 3    // the server turned the station down (wrong password,
                                  // no such database or role, missing rights): rows wait
                                  // until the configuration is mended

// Waits up to `timeoutMs` for the first answer after PlenkorSetLineDatabase,
// then gives the state (one of the above; -1 when no line database is set)
// and, in `state` (may be null), its account as PlenkorLineStatus gives it.
// Lets a station tell a configuration it must refuse at start from a
// server that is merely away.
extern "C" PLENKOR_API int PlenkorLineContact(int timeoutMs, char* state, int size);

// Told after every upload: `table` is "item_results" or "run_results", `row`
// the id of the stored row, or 0 when nothing was stored, and then `error`
// says why (NULL when stored). Called on the uploading thread, outside any
// lock of the library. Lets a station know exactly which rows are its own
// and that none was lost. Set it before the first upload; NULL removes it.
typedef void (*PlenkorUploadObserver)(void* context, const char* table, long long row,
                                      const char* error);
extern "C" PLENKOR_API void PlenkorSetUploadObserver(PlenkorUploadObserver observer, void* context);

// CDBClass::DB_ExtDatatoPhone as a C function, for host programs that store
// a run themselves (a run the station cut short).
extern "C" PLENKOR_API int PlenkorPutRunSummary(int stationTag, const char* serial, int failed,
                                                int durationSec, const char* summary, int flag,
                                                int window);

#endif
