// Results database: one row per item upload and one per run upload, in a
// SQLite file the station can read while tests run.
//
// Each upload opens the file, inserts its row and closes it again, like the
// plug-in's own run log: no handle stays open between items, so the station
// may copy, rotate or delete the file whenever it is idle, and a file removed
// under us is recreated instead of swallowing rows into an unlinked inode.
// Uploads come once per test item, seconds apart; the open costs far less.
#include "plenkor.h"

#include "line_forwarder.h"
#include "lock.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#else
#  include <unistd.h>
#endif

namespace {

// Long enough to outlast a station's query or another writer's commit; an
// upload that waits is better than a row that is lost.
constexpr int kBusyTimeoutMs = 5000;

// WAL: a station reading the file (even inside a long read transaction) never
// blocks an upload, and an upload never blocks the reader; writers only queue
// behind each other, which the busy timeout covers. synchronous=FULL makes
// every autocommit insert reach the disk before the call returns, so a row
// survives the process being killed, and a power cut too. The closing
// connection checkpoints and removes the -wal/-shm files, so at rest the
// database is a single file. On a file system without shared memory support
// SQLite keeps the old journal mode, which is merely slower for readers.
constexpr char kJournalMode[] = "PRAGMA journal_mode=WAL";

constexpr char kSchema[] =
    "PRAGMA synchronous=FULL;"
    "CREATE TABLE IF NOT EXISTS item_results ("
    "  id          INTEGER PRIMARY KEY,"
    "  recorded_at TEXT    NOT NULL,"
    "  command     TEXT,"
    "  passed      INTEGER NOT NULL CHECK (passed IN (0, 1)),"
    "  elapsed_ms  INTEGER NOT NULL,"
    "  info        TEXT,"
    "  text1       TEXT,"
    "  text2       TEXT,"
    "  text3       TEXT,"
    "  flag        INTEGER NOT NULL,"
    "  window_no   INTEGER NOT NULL,"
    "  station     TEXT,"
    "  run_no      INTEGER,"
    "  local_time  TEXT"
    ");"
    "CREATE TABLE IF NOT EXISTS run_results ("
    "  id           INTEGER PRIMARY KEY,"
    "  recorded_at  TEXT    NOT NULL,"
    "  station_tag  INTEGER NOT NULL,"
    "  serial       TEXT,"
    "  failed       INTEGER NOT NULL,"
    "  duration_sec INTEGER NOT NULL,"
    "  summary      TEXT,"
    "  flag         INTEGER NOT NULL,"
    "  window_no    INTEGER NOT NULL,"
    "  station      TEXT,"
    "  run_no       INTEGER,"
    "  local_time   TEXT"
    ");"
    "CREATE INDEX IF NOT EXISTS run_results_serial ON run_results (serial);"
    // Who wrote this file, for the line database: a random identity made
    // with the file, so that a renamed station, two stations given the same
    // name or a file started afresh never pass for each other's rows.
    "CREATE TABLE IF NOT EXISTS station_identity (uid TEXT NOT NULL);"
    "INSERT INTO station_identity (uid) SELECT lower(hex(randomblob(16)))"
    "  WHERE NOT EXISTS (SELECT 1 FROM station_identity);";

// Files written before the station, run and local-time columns existed get
// them on first use; on a current file each statement fails harmlessly
// (duplicate column). The indexes follow the columns.
constexpr const char* kUpgrades[] = {
    "ALTER TABLE item_results ADD COLUMN station TEXT",
    "ALTER TABLE item_results ADD COLUMN run_no INTEGER",
    "ALTER TABLE item_results ADD COLUMN local_time TEXT",
    "ALTER TABLE run_results ADD COLUMN station TEXT",
    "ALTER TABLE run_results ADD COLUMN run_no INTEGER",
    "ALTER TABLE run_results ADD COLUMN local_time TEXT",
    "CREATE INDEX IF NOT EXISTS item_results_run ON item_results (run_no)",
    "CREATE INDEX IF NOT EXISTS run_results_run ON run_results (run_no)",
};

// ?20 station name, ?21 local time, ?22 the window's open run or NULL: a
// new run then takes the next number of the file, under the write lock.
#define ZV_RUN_NO                                                               \
  "COALESCE(?22, (SELECT COALESCE(MAX(n), 0) + 1 FROM ("                      \
  "SELECT MAX(run_no) AS n FROM item_results UNION ALL SELECT MAX(run_no) FROM run_results)))"

constexpr char kInsertItem[] =
    "INSERT INTO item_results (recorded_at, command, passed, elapsed_ms, info,"
    " text1, text2, text3, flag, window_no, station, local_time, run_no)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?20, ?21, " ZV_RUN_NO ") RETURNING run_no";

constexpr char kInsertRun[] =
    "INSERT INTO run_results (recorded_at, station_tag, serial, failed, duration_sec,"
    " summary, flag, window_no, station, local_time, run_no)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?20, ?21, " ZV_RUN_NO ") RETURNING run_no";
#undef ZV_RUN_NO

plenkor::Lock g_lock;
std::string g_path = "results.db";
std::string g_station;  // empty: the computer's name, asked at the first upload

// Each window's handset run under way: its item rows and its run row carry
// its number. Kept for the process: a station that restarts mid-run starts
// a new run, and the abandoned one keeps its items but has no run row.
std::map<int, long long> g_openRun;

std::string computerName() {
  char name[256] = {0};
#if defined(_WIN32)
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return "station";
#else
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "station";
#endif
  return name;
}

// What the last upload left, for the observer: the stored row's id (0 when
// nothing was stored) and why it was not stored.
struct UploadOutcome {
  long long row = 0;
  std::string error;
};
PlenkorUploadObserver g_observer = nullptr;
void* g_observerContext = nullptr;

struct Database {
  sqlite3* handle = nullptr;
  ~Database() { sqlite3_close(handle); }
};

struct Statement {
  sqlite3_stmt* handle = nullptr;
  ~Statement() { sqlite3_finalize(handle); }
};

// Howard Hinnant's days_from_civil: days since 1970-01-01 of a proleptic
// Gregorian date. Lets us derive the UTC offset without timegm (not on
// Windows) or %z (MSVCRT prints a zone name there).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

struct Stamp {
  std::string recordedAt;  // ISO 8601 with offset: the instant
  std::string localTime;   // "2024-05-01 14:03:07.125": the station's wall clock
};

// recorded_at is ISO 8601 local time with milliseconds and UTC offset, e.g.
// 2024-05-01T14:03:07.125+08:00: sorts as text and stays unambiguous when
// the station's time zone changes. SQLite's date() reads the offset and
// answers in UTC, so local_time holds the same wall-clock time without it:
// date(local_time) is the station's own day, and an hour is its own hour.
Stamp timestamp() {
  using namespace std::chrono;
  const long long nowMs =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(nowMs / 1000);
  std::tm local{};
#if defined(_WIN32)
  bool ok = localtime_s(&local, &seconds) == 0;
  if (!ok) ok = gmtime_s(&local, &seconds) == 0;
#else
  bool ok = localtime_r(&seconds, &local) != nullptr;
  if (!ok) ok = gmtime_r(&seconds, &local) != nullptr;
#endif
  if (!ok) return {"1970-01-01T00:00:00.000+00:00", "1970-01-01 00:00:00.000"};

  const long long asUtc =
      daysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                    static_cast<unsigned>(local.tm_mday)) * 86400LL +
      local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
  long long offsetMin = (asUtc - static_cast<long long>(seconds)) / 60;
  const char sign = offsetMin < 0 ? '-' : '+';
  if (offsetMin < 0) offsetMin = -offsetMin;

  char text[96];  // room for any int the compiler can imagine in each field
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02lld:%02lld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, static_cast<int>(nowMs % 1000), sign,
                offsetMin / 60, offsetMin % 60);
  Stamp stamp{text, text};
  stamp.localTime.resize(23);
  stamp.localTime[10] = ' ';
  return stamp;
}

// SQLite takes UTF-8 file names; a Windows caller's narrow path is ANSI.
bool fileName(const std::string& path, std::string& out) {
#if defined(_WIN32)
  const int wide = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
  if (wide <= 0) return false;
  std::wstring w(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.c_str(), -1, &w[0], wide);
  const int narrow = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (narrow <= 0) return false;
  out.assign(static_cast<std::size_t>(narrow), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &out[0], narrow, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(narrow - 1));
#else
  out = path;
#endif
  return true;
}

std::string why(sqlite3* db, const std::string& path) {
  return path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

bool open(const std::string& path, Database& db, UploadOutcome& outcome) {
  std::string name;
  if (!fileName(path, name)) {
    outcome.error = path + ": not a file name of this system's code page";
    return false;
  }
  if (sqlite3_open_v2(name.c_str(), &db.handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    outcome.error = why(db.handle, path);
    return false;
  }
  sqlite3_busy_timeout(db.handle, kBusyTimeoutMs);
  // Not fatal: a reader holding the file may keep it from switching mode.
  sqlite3_exec(db.handle, kJournalMode, nullptr, nullptr, nullptr);
  if (sqlite3_exec(db.handle, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    outcome.error = why(db.handle, path);
    return false;
  }
  for (const char* sql : kUpgrades) sqlite3_exec(db.handle, sql, nullptr, nullptr, nullptr);
  return true;
}

// Null stays NULL: the plug-in passes a null text on purpose.
bool bindText(sqlite3_stmt* st, int index, const char* text) {
  if (text == nullptr) return sqlite3_bind_null(st, index) == SQLITE_OK;
  return sqlite3_bind_text(st, index, text, -1, SQLITE_STATIC) == SQLITE_OK;
}

bool bindInt(sqlite3_stmt* st, int index, long long number) {
  return sqlite3_bind_int64(st, index, number) == SQLITE_OK;
}

// Inserts one row; `bind` fills parameters 2.. after the time stamp in ?1.
// An item row joins its window's open run (opening one when there is none);
// the run row closes it.
template <class Bind>
int insertRow(const char* sql, int window, bool closesRun, Bind bind, UploadOutcome& outcome) {
  try {
    plenkor::LockGuard guard(g_lock);
    Database db;
    if (!open(g_path, db, outcome)) return -1;
    Statement st;
    const Stamp stamp = timestamp();
    if (g_station.empty()) g_station = computerName();
    const auto open = g_openRun.find(window);
    if (sqlite3_prepare_v2(db.handle, sql, -1, &st.handle, nullptr) != SQLITE_OK ||
        !bindText(st.handle, 1, stamp.recordedAt.c_str()) || !bind(st.handle) ||
        !bindText(st.handle, 20, g_station.c_str()) || !bindText(st.handle, 21, stamp.localTime.c_str()) ||
        (open != g_openRun.end() ? !bindInt(st.handle, 22, open->second)
                                 : sqlite3_bind_null(st.handle, 22) != SQLITE_OK) ||
        sqlite3_step(st.handle) != SQLITE_ROW) {
      outcome.error = why(db.handle, g_path);
      return -1;
    }
    const long long run = sqlite3_column_int64(st.handle, 0);
    if (sqlite3_step(st.handle) != SQLITE_DONE) {
      outcome.error = why(db.handle, g_path);
      return -1;
    }
    outcome.row = sqlite3_last_insert_rowid(db.handle);
    if (closesRun) g_openRun.erase(window);
    else g_openRun[window] = run;
    plenkor::LineRowStored();
    return 0;
  } catch (...) {
    // Nothing may escape into the plug-in.
    outcome.error = "out of memory";
    return -1;
  }
}

// Inserts one row and tells the observer how it went, outside the lock.
template <class Bind>
int insert(const char* table, const char* sql, int window, bool closesRun, Bind bind) {
  UploadOutcome outcome;
  const int result = insertRow(sql, window, closesRun, bind, outcome);
  if (g_observer)
    g_observer(g_observerContext, table, result == 0 ? outcome.row : 0,
               result == 0 ? nullptr : outcome.error.c_str());
  return result;
}

}  // namespace

int CDBClass::DB_PutDatatoPhone(const char* command, bool passed, unsigned int elapsedMs,
                                const char* info, const char* text1, const char* text2,
                                const char* text3, int flag, int window) {
  return insert("item_results", kInsertItem, window, false, [&](sqlite3_stmt* st) {
    return bindText(st, 2, command) && bindInt(st, 3, passed ? 1 : 0) &&
           bindInt(st, 4, elapsedMs) && bindText(st, 5, info) && bindText(st, 6, text1) &&
           bindText(st, 7, text2) && bindText(st, 8, text3) && bindInt(st, 9, flag) &&
           bindInt(st, 10, window);
  });
}

int CDBClass::DB_ExtDatatoPhone(int stationTag, const char* serial, int failed, int durationSec,
                                const char* summary, int flag, int window) {
  return insert("run_results", kInsertRun, window, true, [&](sqlite3_stmt* st) {
    return bindInt(st, 2, stationTag) && bindText(st, 3, serial) && bindInt(st, 4, failed) &&
           bindInt(st, 5, durationSec) && bindText(st, 6, summary) && bindInt(st, 7, flag) &&
           bindInt(st, 8, window);
  });
}

extern "C" int PlenkorSetResultsPath(const char* path) {
  if (path == nullptr || *path == '\0') return -1;
  try {
    plenkor::LockGuard guard(g_lock);
    if (g_path != path) g_openRun.clear();
    g_path = path;
    plenkor::LineResultsPathChanged(g_path);
    return 0;
  } catch (...) {
    return -1;
  }
}

extern "C" int PlenkorSetStationName(const char* name) {
  if (name == nullptr || *name == '\0') return -1;
  try {
    plenkor::LockGuard guard(g_lock);
    g_station = name;
    return 0;
  } catch (...) {
    return -1;
  }
}

std::string plenkor::ResultsPath() {
  plenkor::LockGuard guard(g_lock);
  return g_path;
}

extern "C" void PlenkorSetUploadObserver(PlenkorUploadObserver observer, void* context) {
  g_observerContext = context;
  g_observer = observer;
}

// For host programs that cannot call a member function of this library
// (another compiler, a script): the run upload as a plain C function.
extern "C" int PlenkorPutRunSummary(int stationTag, const char* serial, int failed,
                                    int durationSec, const char* summary, int flag, int window) {
  CDBClass db;
  return db.DB_ExtDatatoPhone(stationTag, serial, failed, durationSec, summary, flag, window);
}
