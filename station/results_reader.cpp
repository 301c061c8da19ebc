/*
 * Looks up one run row by id over a SQLite connection that stays open between calls. ReadRunRow()
 * drops the connection when the path or the file behind it has changed, opens one if needed, and
 * runs the prepared query. A failure on a kept connection leads to one reopening and a second
 * read; on a fresh one it is final.
 */
#include "results_reader.h"

#include <sqlite3.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zvstation {
namespace {

std::string Column(sqlite3_stmt* st, int i) {
  const unsigned char* t = sqlite3_column_text(st, i);
  // The byte count keeps text with embedded zero bytes whole; SQL NULL becomes an empty string.
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, i)))
           : std::string();
}

#ifndef _WIN32
bool FileId(const std::string& file, unsigned long long& dev, unsigned long long& ino) {
  struct stat s;
  if (stat(file.c_str(), &s) != 0) return false;
  dev = static_cast<unsigned long long>(s.st_dev);
  ino = static_cast<unsigned long long>(s.st_ino);
  return true;
}
#endif

}  // namespace

ResultsReader::~ResultsReader() { Close(); }

void ResultsReader::Close() {
  // The statement goes first, since sqlite3_close refuses a connection with unfinalized
  // statements. Both calls accept null, so Close() may be repeated.
  sqlite3_finalize(st_);
  st_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
  file_.clear();
}

bool ResultsReader::SameFile() const {
#ifdef _WIN32
  return true;  // an open file can be neither moved nor deleted there
#else
  // Looks the path up again: a file made anew under the same name differs in device or inode from
  // the one opened.
  unsigned long long dev = 0, ino = 0;
  return FileId(file_, dev, ino) && dev == dev_ && ino == ino_;
#endif
}

bool ResultsReader::Open(const std::string& file, std::string& error) {
  Close();
#ifndef _WIN32
  if (!FileId(file, dev_, ino_)) {
    error = "the file is not there";
    return false;
  }
#endif
  // Read-only, and never creating the file: the host library owns it.
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails; its message must be copied
    // before Close() frees it.
    error = db_ ? sqlite3_errmsg(db_) : "out of memory";
    Close();
    return false;
  }
  // Waits up to 2000 ms for a lock held by a writer before giving up as busy.
  sqlite3_busy_timeout(db_, 2000);
  if (sqlite3_prepare_v3(db_, "SELECT serial, failed, duration_sec, summary FROM run_results WHERE id = ?1", -1,
                         SQLITE_PREPARE_PERSISTENT, &st_, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db_);
    Close();
    return false;
  }
  file_ = file;
  return true;
}

bool ResultsReader::Read(long long id, RunRow& row, std::string& error) {
  bool found = false;
  if (sqlite3_bind_int64(st_, 1, id) != SQLITE_OK) {
    error = sqlite3_errmsg(db_);
    return false;
  }
  int step = sqlite3_step(st_);
  if (step == SQLITE_ROW) {
    row.serial = Column(st_, 0);
    row.failed = sqlite3_column_int(st_, 1);
    row.durationSec = sqlite3_column_int64(st_, 2);
    row.summary = Column(st_, 3);
    found = true;
  } else {
    error = step == SQLITE_DONE ? "run row " + std::to_string(id) + " is not in the file" : sqlite3_errmsg(db_);
  }
  // Ends the read transaction: a reader left open must never hold the
  // writer's checkpoints back.
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  return found;
}

bool ResultsReader::ReadRunRow(const std::string& file, long long id, RunRow& row, std::string& error) {
  if (db_ && (file != file_ || !SameFile())) Close();
  // Remembers whether the connection predates this call, because only then is a second try
  // worthwhile. A missing row also counts as a failure and is looked up again.
  const bool kept = db_ != nullptr;
  if (!db_ && !Open(file, error)) return false;
  if (Read(id, row, error)) return true;
  if (!kept) return false;
  // The kept connection may be what failed: one more try on a fresh one.
  if (!Open(file, error)) return false;
  return Read(id, row, error);
}

}  // namespace zvstation
