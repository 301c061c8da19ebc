// Results database: one row per item upload and one per run upload, in a
// SQLite file the station can read while tests run.
//
// One connection per results file for the life of the process: it is opened
// by PlenkorSetResultsPath or the first upload, sets the file up once (WAL,
// synchronous=FULL, the tables) and prepares its two inserts once. Each row
// is then its own transaction: one append to the write-ahead log and one
// sync of the log, nothing on the database file itself. SQLite copies the
// log into the file (a checkpoint) when it passes a page threshold, and the
// connection is closed cleanly when the library unloads or the station
// switches to another file, which folds the log back in and removes the
// -wal/-shm files.
#include "plenkor.h"
#include "plenkor_item_info.h"

#include "abandoned_runs.h"
#include "line_forwarder.h"
#include "lock.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#else
#  include <pthread.h>
#  include <unistd.h>
#  include <sys/stat.h>
#  include <sys/statvfs.h>
#endif

namespace {

// Long enough to outlast a station's query or another writer's commit; an
// upload that waits is better than a row that is lost.
constexpr int kBusyTimeoutMs = 5000;

// WAL: a station reading the file (even inside a long read transaction) never
// blocks an upload, and an upload never blocks the reader; writers only queue
// behind each other, which the busy timeout covers. synchronous=FULL makes
// every insert reach the disk before the call returns (one sync of the log),
// so a row survives the process being killed, and a power cut too. On a file
// system without shared memory support SQLite keeps the old journal mode,
// which is merely slower for readers.
constexpr char kJournalMode[] = "PRAGMA journal_mode=WAL";

// Frames in the log before a commit copies them into the database file
// (SQLite's own default, stated so it cannot drift). A row is one frame, so
// about every 1000 rows one commit spends a few milliseconds of writing and
// two syncs more, and the -wal file stays at about 4 MB.
constexpr int kCheckpointPages = 1000;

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
    "  local_time  TEXT,"
    "  item_name   TEXT,"
    "  message     TEXT"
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

// Files written before the item rows kept the display name and the message
// in columns of their own get them, and their rows are split, once, in one
// transaction.
constexpr const char* kSplitUpgrade[] = {
    "ALTER TABLE item_results ADD COLUMN item_name TEXT",
    "ALTER TABLE item_results ADD COLUMN message TEXT",
    ("UPDATE item_results SET item_name = item_name(info), message = item_message(info)"
     " WHERE info IS NOT NULL"),
};

// ?20 station name, ?21 local time, ?22 the window's open run or NULL: a
// new run then takes the next number of the file, under the write lock.
#define ZV_RUN_NO                                                               \
  "COALESCE(?22, (SELECT COALESCE(MAX(n), 0) + 1 FROM ("                      \
  "SELECT MAX(run_no) AS n FROM item_results UNION ALL SELECT MAX(run_no) FROM run_results)))"

constexpr char kInsertItem[] =
    "INSERT INTO item_results (recorded_at, command, passed, elapsed_ms, info,"
    " text1, text2, text3, flag, window_no, item_name, message, station, local_time, run_no)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?20, ?21, " ZV_RUN_NO ")";

constexpr char kInsertRun[] =
    "INSERT INTO run_results (recorded_at, station_tag, serial, failed, duration_sec,"
    " summary, flag, window_no, station, local_time, run_no)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?20, ?21, " ZV_RUN_NO ")";
#undef ZV_RUN_NO

// What an upload left, for the observer: the stored row's id (0 when
// nothing was stored) and why it was not stored.
struct UploadOutcome {
  long long row = 0;
  std::string error;
};
PlenkorUploadObserver g_observer = nullptr;
void* g_observerContext = nullptr;

std::string g_station;  // empty: the computer's name, asked at the first upload

// Each window's handset run under way: its item rows and its run row carry
// its number. Kept for the process: a station that restarts mid-run starts
// a new run, and closes the abandoned one as interrupted (abandoned_runs.h).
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

// Null stays NULL: the plug-in passes a null text on purpose.
bool bindText(sqlite3_stmt* st, int index, const char* text) {
  if (text == nullptr) return sqlite3_bind_null(st, index) == SQLITE_OK;
  return sqlite3_bind_text(st, index, text, -1, SQLITE_STATIC) == SQLITE_OK;
}

// A text that does not outlive the binding call.
bool bindCopy(sqlite3_stmt* st, int index, const char* text) {
  if (text == nullptr) return sqlite3_bind_null(st, index) == SQLITE_OK;
  return sqlite3_bind_text(st, index, text, -1, SQLITE_TRANSIENT) == SQLITE_OK;
}

bool bindInt(sqlite3_stmt* st, int index, long long number) {
  return sqlite3_bind_int64(st, index, number) == SQLITE_OK;
}

// Free space a disk keeps after the log took its space.
constexpr unsigned long long kKeepFreeBytes = 16ull << 20;

// Whether the disk of `file` has `bytes` to spare and kKeepFreeBytes left.
bool roomAfter(const std::string& file, long long bytes) {
#if defined(_WIN32)
  std::string folder = file.substr(0, file.find_last_of("\\/") == std::string::npos ? 0 : file.find_last_of("\\/") + 1);
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExA(folder.empty() ? nullptr : folder.c_str(), &available, nullptr, nullptr)) return false;
  const unsigned long long free = available.QuadPart;
#else
  struct statvfs fsInfo {};
  if (::statvfs(file.c_str(), &fsInfo) != 0) return false;
  const unsigned long long free = static_cast<unsigned long long>(fsInfo.f_bavail) * fsInfo.f_frsize;
#endif
  return free >= static_cast<unsigned long long>(bytes) + kKeepFreeBytes;
}

// The open results file: its connection and its two prepared inserts.
class Connection {
public:
  ~Connection() { close(); }

  // False with the reason in `error`.
  bool open(const std::string& path, std::string& error) {
    close();
    std::string name;
    if (!fileName(path, name)) {
      error = path + ": not a file name of this system's code page";
      return false;
    }
    if (sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      error = why(db_, path);
      close();
      return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // Not fatal: a reader holding the file may keep it from switching mode.
    sqlite3_exec(db_, kJournalMode, nullptr, nullptr, nullptr);
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
      error = why(db_, path);
      close();
      return false;
    }
    for (const char* sql : kUpgrades) sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (!splitItemRows()) {
      error = why(db_, path);
      close();
      return false;
    }
    if (sqlite3_wal_autocheckpoint(db_, kCheckpointPages) != SQLITE_OK ||
        sqlite3_prepare_v3(db_, kInsertItem, -1, SQLITE_PREPARE_PERSISTENT, &item_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(db_, kInsertRun, -1, SQLITE_PREPARE_PERSISTENT, &run_, nullptr) != SQLITE_OK) {
      error = why(db_, path);
      close();
      return false;
    }
#if !defined(_WIN32)
    // Which file we hold, to notice when the station removes or replaces it.
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
      error = path + ": " + std::strerror(errno);
      close();
      return false;
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
#endif
    preallocateLog(name);
    path_ = path;
    return true;
  }

  // Closing folds the log into the database file and removes -wal/-shm.
  void close() {
    sqlite3_finalize(item_);
    sqlite3_finalize(run_);
    sqlite3_close(db_);
    item_ = run_ = nullptr;
    db_ = nullptr;
    path_.clear();
  }

  // A connection inherited through fork() belongs to the parent: the child
  // must neither use nor close it (closing could remove the parent's -wal).
  void abandon() {
    item_ = run_ = nullptr;
    db_ = nullptr;
    path_.clear();
  }

  // Open on `path`, and the file there is still the one we hold. A file
  // removed or replaced under us is reopened, so rows never go into an
  // unlinked inode. (Windows cannot remove a file that is open.)
  bool holds(const std::string& path) const {
    if (db_ == nullptr || path != path_) return false;
#if !defined(_WIN32)
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) return false;
#endif
    return true;
  }

  // SQLite does not fold the log in when the file was moved away under it
  // (a station rotating results.db): the moved file's last rows would stay
  // in a -wal it no longer finds, and that -wal would sit beside whatever
  // file takes the name next. The checkpoint writes them into the file we
  // hold, wherever it now lies, and empties the -wal.
  void closeMoved() {
    if (db_ != nullptr) sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    close();
  }

  bool isOpenOn(const std::string& path) const { return db_ != nullptr && path == path_; }

  sqlite3* handle() const { return db_; }

  // A sync of a log that grew must also write the file's size and block
  // map, a second write and wait on every row; a log whose space is already
  // written costs one write in place (on an ext4 disk: less than half the
  // CPU time and a half to a quarter of the wall time of an appending sync). So the log gets its space once,
  // up to the checkpoint threshold: zeros after the last frame, which SQLite
  // overwrites frame by frame and which recovery reads as the end of the
  // log (a zero frame fails its salt and checksum). After a checkpoint the
  // log restarts from its first frame in the same space. Done under the
  // write lock, so no other writer appends meanwhile; any failure only
  // leaves the log growing as it would anyway. The space is taken only
  // where the disk keeps room after it for the rows, the run log and the
  // station's other files: on a nearly full disk the log grows instead.
  void preallocateLog(const std::string& file) {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    sqlite3_file* log = nullptr;
    sqlite3_int64 size = 0;
    sqlite3_stmt* st = nullptr;
    int pageSize = 0;
    if (sqlite3_prepare_v2(db_, "PRAGMA page_size", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      pageSize = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    const sqlite3_int64 target = 32 + static_cast<sqlite3_int64>(kCheckpointPages) * (pageSize + 24);
    if (pageSize > 0 &&
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK &&
        log != nullptr && log->pMethods != nullptr && sqlite3_get_autocommit(db_) == 0 &&
        isWal() && log->pMethods->xFileSize(log, &size) == SQLITE_OK && size < target &&
        roomAfter(file, target - size)) {
      static const char zeros[65536] = {};
      bool ok = true;
      for (sqlite3_int64 at = size; ok && at < target; at += sizeof zeros) {
        const int n = static_cast<int>(std::min<sqlite3_int64>(sizeof zeros, target - at));
        ok = log->pMethods->xWrite(log, zeros, n, at) == SQLITE_OK;
      }
      // A disk that filled meanwhile gets its space back.
      if (ok) log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
      else log->pMethods->xTruncate(log, size);
    }
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }

  // False when an older file could not be given its columns (a busy or
  // read-only file): the next open tries again.
  bool splitItemRows() {
    if (!plenkor::AddItemInfoFunctions(db_)) return false;
    if (hasColumn("item_results", "message")) return true;
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    bool done = true;
    for (const char* sql : kSplitUpgrade)
      done = done && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    done = done && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!done) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    // Another process may have upgraded it meanwhile.
    return done || hasColumn("item_results", "message");
  }

  bool hasColumn(const char* table, const char* column) const {
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db_, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_bind_text(st, 1, table, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_bind_text(st, 2, column, -1, SQLITE_STATIC) == SQLITE_OK)
      found = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return found;
  }

  bool isWal() const {
    sqlite3_stmt* st = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* mode = sqlite3_column_text(st, 0);
      wal = mode != nullptr && std::string(reinterpret_cast<const char*>(mode)) == "wal";
    }
    sqlite3_finalize(st);
    return wal;
  }

  sqlite3_stmt* item() const { return item_; }
  sqlite3_stmt* run() const { return run_; }

private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* item_ = nullptr;
  sqlite3_stmt* run_ = nullptr;
  std::string path_;
#if !defined(_WIN32)
  dev_t device_ = 0;
  ino_t inode_ = 0;
#endif
};

// Everything the uploads share, behind one lock: several threads of a host
// may upload at once, and one connection is used by one thread at a time.
struct Results {
  plenkor::Lock lock;
  std::string path = "results.db";
  Connection connection;
  plenkor::WindowLeases leases;  // beside `path`: the windows this process writes
  std::string leasesPath;
  std::string sweptFor;  // the station whose abandoned runs the open file has been cleared of
};

Results& results() {
  // Destroyed at unload, which closes the connection cleanly.
  static Results r;
  return r;
}

#if !defined(_WIN32)
void lockForFork() { results().lock.lock(); }
void unlockInParent() { results().lock.unlock(); }
void unlockInChild() {
  results().connection.abandon();
  results().leases.abandon();
  results().leasesPath.clear();
  results().sweptFor.clear();
  results().lock.unlock();
}
#endif

// The runs of this station that a process ended before their run end are
// closed as interrupted, once per open of the file (a station starting, a
// file replaced under it) and station name, before the first row this
// process adds: by then the station has its name. Caller holds the lock;
// the connection is open.
void closeAbandonedRuns() {
  Results& r = results();
  if (r.sweptFor == g_station) return;
  r.sweptFor = g_station;
  const Stamp stamp = timestamp();
  if (plenkor::CloseAbandonedRuns(r.connection.handle(), g_station, r.leases, stamp.recordedAt.c_str(),
                                  stamp.localTime.c_str()) > 0)
    plenkor::LineRowStored();
}

// The connection for the current file, opened when it is not open yet
// (else null, with the reason in `error`). Caller holds the lock.
Connection* current(std::string& error) {
  Results& r = results();
#if !defined(_WIN32)
  static const bool forkHandlers = pthread_atfork(lockForFork, unlockInParent, unlockInChild) == 0;
  (void)forkHandlers;
#endif
  if (r.connection.holds(r.path)) return &r.connection;
  if (r.connection.isOpenOn(r.path)) r.connection.closeMoved();
  if (!r.connection.open(r.path, error)) return nullptr;
  if (r.leasesPath != r.path) {
    r.leasesPath = r.path;
    r.leases.open(r.path);
  }
  r.sweptFor.clear();
  return &r.connection;
}

// The run number of item row `id`; 0 when it cannot be read.
long long runOf(sqlite3* db, long long id) {
  sqlite3_stmt* st = nullptr;
  long long run = 0;
  if (sqlite3_prepare_v2(db, "SELECT run_no FROM item_results WHERE id = ?1", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_bind_int64(st, 1, id) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    run = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return run;
}

// Inserts one row as its own transaction; `bind` fills parameters 2.. after
// the time stamp in ?1. An item row joins its window's open run (opening one
// when there is none); the run row closes it.
template <class Bind>
int insertRow(sqlite3_stmt* (Connection::*which)() const, int window, bool closesRun, Bind bind,
              UploadOutcome& outcome) {
  try {
    Results& r = results();
    plenkor::LockGuard guard(r.lock);
    Connection* c = current(outcome.error);
    if (c == nullptr) return -1;
    sqlite3_stmt* st = (c->*which)();
    const Stamp stamp = timestamp();
    if (g_station.empty()) g_station = computerName();
    closeAbandonedRuns();
    const auto open = g_openRun.find(window);
    // A run begins: from now on this process writes the window.
    if (open == g_openRun.end()) r.leases.hold(g_station, window);
    const bool bound = bindText(st, 1, stamp.recordedAt.c_str()) && bind(st) &&
                       bindText(st, 20, g_station.c_str()) && bindText(st, 21, stamp.localTime.c_str()) &&
                       (open != g_openRun.end() ? bindInt(st, 22, open->second)
                                                : sqlite3_bind_null(st, 22) == SQLITE_OK);
    int step = bound ? sqlite3_step(st) : SQLITE_MISUSE;
    if (step == SQLITE_DONE) outcome.row = sqlite3_last_insert_rowid(c->handle());
    else outcome.error = why(c->handle(), r.path);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (step == SQLITE_DONE) {
      if (closesRun) {
        g_openRun.erase(window);
      } else if (open == g_openRun.end()) {
        // The row opened a run: the number the insert gave it, read back
        // once per run (a RETURNING clause would cost every row a table).
        const long long run = runOf(c->handle(), outcome.row);
        if (run > 0) g_openRun[window] = run;
      }
      plenkor::LineRowStored();
      return 0;
    }
    // Anything but a writer that outlasted the busy timeout (a file that
    // went read-only, a table dropped, an I/O error) may have left the
    // connection unusable: the next row starts from a fresh one.
    if (step != SQLITE_BUSY && step != SQLITE_MISUSE) c->close();
    return -1;
  } catch (...) {
    // Nothing may escape into the plug-in.
    outcome.error = "out of memory";
    return -1;
  }
}

// Inserts one row and tells the observer how it went, outside the lock.
template <class Bind>
int insert(const char* table, sqlite3_stmt* (Connection::*which)() const, int window,
           bool closesRun, Bind bind) {
  UploadOutcome outcome;
  const int result = insertRow(which, window, closesRun, bind, outcome);
  if (g_observer)
    g_observer(g_observerContext, table, result == 0 ? outcome.row : 0,
               result == 0 ? nullptr : outcome.error.c_str());
  return result;
}

}  // namespace

int CDBClass::DB_PutDatatoPhone(const char* command, bool passed, unsigned int elapsedMs,
                                const char* info, const char* text1, const char* text2,
                                const char* text3, int flag, int window) {
  return insert("item_results", &Connection::item, window, false, [&](sqlite3_stmt* st) {
    // info stays as it came; its parts go beside it.
    const bool none = info == nullptr;
    const plenkor::ItemInfo split = plenkor::SplitItemInfo(info, none ? 0 : std::strlen(info));
    return bindText(st, 2, command) && bindInt(st, 3, passed ? 1 : 0) &&
           bindInt(st, 4, elapsedMs) && bindText(st, 5, info) && bindText(st, 6, text1) &&
           bindText(st, 7, text2) && bindText(st, 8, text3) && bindInt(st, 9, flag) &&
           bindInt(st, 10, window) && bindCopy(st, 11, none ? nullptr : split.name.c_str()) &&
           bindCopy(st, 12, none ? nullptr : split.message.c_str());
  });
}

int CDBClass::DB_ExtDatatoPhone(int stationTag, const char* serial, int failed, int durationSec,
                                const char* summary, int flag, int window) {
  return insert("run_results", &Connection::run, window, true, [&](sqlite3_stmt* st) {
    return bindInt(st, 2, stationTag) && bindText(st, 3, serial) && bindInt(st, 4, failed) &&
           bindInt(st, 5, durationSec) && bindText(st, 6, summary) && bindInt(st, 7, flag) &&
           bindInt(st, 8, window);
  });
}

extern "C" int PlenkorSetResultsPath(const char* path) {
  if (path == nullptr || *path == '\0') return -1;
  try {
    Results& r = results();
    plenkor::LockGuard guard(r.lock);
    if (r.path != path) {
      g_openRun.clear();
      r.leases.close();
      r.leasesPath.clear();
    }
    r.path = path;
    plenkor::LineResultsPathChanged(r.path);
    // Opened now, so that the first row costs no more than the others; a
    // file that cannot be opened yet is tried again by every upload.
    std::string ignored;
    current(ignored);
    return 0;
  } catch (...) {
    return -1;
  }
}

extern "C" int PlenkorSetStationName(const char* name) {
  if (name == nullptr || *name == '\0') return -1;
  try {
    plenkor::LockGuard guard(results().lock);
    g_station = name;
    return 0;
  } catch (...) {
    return -1;
  }
}

std::string plenkor::ResultsPath() {
  plenkor::LockGuard guard(results().lock);
  return results().path;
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
