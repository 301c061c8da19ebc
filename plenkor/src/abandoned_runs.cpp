#include "abandoned_runs.h"

#include <cstdint>
#include <vector>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <time.h>
#  include <unistd.h>
#endif

namespace plenkor {

const char kInterruptedSummary[] =
    "HardVersion=|ERRCODE=INTERRUPTED|ERRMSG=the station ended during the run, before its run end; "
    "closed at the next start";

namespace {

// A process that only looks at a window holds its lock for the few
// milliseconds of one transaction.
constexpr int kHoldTries = 200;
constexpr int kHoldPauseMs = 10;

// The lock's byte for (station, window): FNV-1a over both, within 31 bits
// so that every system's lock call takes it. Two pairs on one byte only
// make each other look alive: a run is then left open, never closed wrongly.
long long LeaseOffset(const std::string& station, int window) {
  uint64_t h = 14695981039346656037ull;
  const std::string key = station + '\n' + std::to_string(window);
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return static_cast<long long>(h % 0x7FFFFFFFull);
}

// The one byte of a lease.
#if defined(_WIN32)
OVERLAPPED At(long long offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  return at;
}
#else
struct flock Range(long long offset, short type) {
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = 1;
  return range;
}
#endif

void Pause() {
#if defined(_WIN32)
  Sleep(kHoldPauseMs);
#else
  const timespec t = {0, kHoldPauseMs * 1000000L};
  nanosleep(&t, nullptr);
#endif
}

// The last run of each window of the station, when it has no run row.
constexpr char kOpenRuns[] =
    "SELECT w, n FROM (SELECT window_no AS w, MAX(run_no) AS n FROM item_results"
    " WHERE station = ?1 AND run_no IS NOT NULL GROUP BY window_no)"
    " WHERE NOT EXISTS (SELECT 1 FROM run_results WHERE run_no = n) ORDER BY w";

// The run row, as the station's own would be: its tag, no serial number,
// failed, the time its item rows span.
constexpr char kCloseRun[] =
    "INSERT INTO run_results (recorded_at, station_tag, serial, failed, duration_sec, summary, flag,"
    " window_no, station, local_time, run_no)"
    " SELECT ?1, COALESCE((SELECT station_tag FROM run_results WHERE station = ?2 ORDER BY id DESC LIMIT 1), 6),"
    " NULL, 1,"
    " COALESCE(CAST(ROUND((julianday(MAX(recorded_at)) - julianday(MIN(recorded_at))) * 86400) AS INTEGER), 0),"
    " ?3, 0, ?4, ?2, ?5, ?6 FROM item_results WHERE run_no = ?6";

}  // namespace

bool WindowLeases::open(const std::string& resultsFile) {
  close();
  const std::string name = resultsFile + "-writers";
#if defined(_WIN32)
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  file_ = h;
#else
  fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return false;
#endif
  return true;
}

void WindowLeases::close() {
  held_.clear();
#if defined(_WIN32)
  if (file_) CloseHandle(static_cast<HANDLE>(file_));  // drops its locks
  file_ = nullptr;
#else
  if (fd_ >= 0) ::close(fd_);  // drops its locks
  fd_ = -1;
#endif
}

void WindowLeases::abandon() {
  held_.clear();
#if defined(_WIN32)
  file_ = nullptr;
#else
  fd_ = -1;  // shared with the parent, whose locks it carries: never closed here
#endif
}

bool WindowLeases::isOpen() const {
#if defined(_WIN32)
  return file_ != nullptr;
#else
  return fd_ >= 0;
#endif
}

bool WindowLeases::lock(long long offset, bool wait) {
  for (int attempt = 0; attempt < (wait ? kHoldTries : 1); ++attempt) {
    if (attempt) Pause();
#if defined(_WIN32)
    OVERLAPPED at = At(offset);
    if (LockFileEx(static_cast<HANDLE>(file_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at))
      return true;
#else
    // Open file description locks: tied to this open of the file, not to
    // the process, so closing another descriptor of it drops nothing.
    struct flock range = Range(offset, F_WRLCK);
    if (fcntl(fd_, F_OFD_SETLK, &range) == 0) return true;
#endif
  }
  return false;
}

void WindowLeases::unlock(long long offset) {
#if defined(_WIN32)
  OVERLAPPED at = At(offset);
  UnlockFileEx(static_cast<HANDLE>(file_), 0, 1, 0, &at);
#else
  struct flock range = Range(offset, F_UNLCK);
  fcntl(fd_, F_OFD_SETLK, &range);
#endif
}

bool WindowLeases::hold(const std::string& station, int window) {
  const long long offset = LeaseOffset(station, window);
  if (held_.count(offset)) return true;
  if (!isOpen() || !lock(offset, true)) return false;
  held_.insert(offset);
  return true;
}

bool WindowLeases::holds(const std::string& station, int window) const {
  return held_.count(LeaseOffset(station, window)) != 0;
}

bool WindowLeases::takeIfFree(const std::string& station, int window) {
  // A lock held through this very open never stops its own lock call: the
  // held set says it is ours.
  const long long offset = LeaseOffset(station, window);
  return isOpen() && !held_.count(offset) && lock(offset, false);
}

void WindowLeases::release(const std::string& station, int window) {
  const long long offset = LeaseOffset(station, window);
  if (isOpen() && !held_.count(offset)) unlock(offset);
}

int CloseAbandonedRuns(sqlite3* db, const std::string& station, WindowLeases& leases,
                       const char* recordedAt, const char* localTime) {
  if (db == nullptr || !leases.isOpen()) return 0;
  // Under the write lock: no other process adds a row to these runs while
  // they are looked at and closed.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 0;
  std::vector<std::pair<int, long long>> open;
  sqlite3_stmt* q = nullptr;
  bool ok = sqlite3_prepare_v2(db, kOpenRuns, -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(q, 1, station.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
  int step = SQLITE_ERROR;
  while (ok && (step = sqlite3_step(q)) == SQLITE_ROW)
    open.emplace_back(sqlite3_column_int(q, 0), sqlite3_column_int64(q, 1));
  ok = ok && step == SQLITE_DONE;
  sqlite3_finalize(q);

  std::vector<int> taken;
  int closed = 0;
  sqlite3_stmt* insert = nullptr;
  if (ok && !open.empty()) ok = sqlite3_prepare_v2(db, kCloseRun, -1, &insert, nullptr) == SQLITE_OK;
  for (const auto& [window, run] : open) {
    if (!ok) break;
    if (!leases.takeIfFree(station, window)) continue;  // a live process writes it
    taken.push_back(window);
    ok = sqlite3_bind_text(insert, 1, recordedAt, -1, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_bind_text(insert, 2, station.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_bind_text(insert, 3, kInterruptedSummary, -1, SQLITE_STATIC) == SQLITE_OK &&
         sqlite3_bind_int(insert, 4, window) == SQLITE_OK &&
         sqlite3_bind_text(insert, 5, localTime, -1, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_bind_int64(insert, 6, run) == SQLITE_OK && sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    if (ok) ++closed;
  }
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  for (int window : taken) leases.release(station, window);
  return ok ? closed : 0;
}

}  // namespace plenkor
