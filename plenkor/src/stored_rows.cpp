/*
 * Reads the station's SQLite results file for upload and turns rows into COPY text. Open comes
 * first: it keeps one connection and the file's uid, which prefixes each line. Begin then binds an
 * id range to a kept statement, Next steps through it in pieces, and End resets it. MaxId and
 * CountBetween measure a table without disturbing such a read, while the mark hint lives in a
 * small text file beside the database and is tied to the uid.
 */
#include "stored_rows.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "copy_text.h"
#include "plenkor_item_info.h"
#include "zv_text.h"

namespace plenkor {

// The index is the table number used throughout, and kReads must follow it. Each column list must
// match its SELECT in order: item_results names 15 columns here and reads 16, the first being the
// id.
const LineTable kLineTables[kLineTableCount] = {
    {"item_results",
     "station, window_no, run_no, recorded_at, local_time, command, passed, elapsed_ms, info, "
     "text1, text2, text3, flag, item_name, message"},
    {"run_results",
     "station, window_no, run_no, recorded_at, local_time, station_tag, serial, failed, "
     "duration_sec, summary, flag"},
};

namespace {

// The same columns as kLineTables, after the id. Rows of older files have
// no local_time: their recorded_at without its offset is the same
// wall-clock time. A file that no station of this release has opened yet
// has no item_name and message: they are split as the station would.
constexpr char kLocalTime[] =
    "COALESCE(local_time, replace(substr(recorded_at, 1, 23), 'T', ' '))";
std::string ItemRead(bool split) {
  return std::string("SELECT id, station, window_no, run_no, recorded_at, ") + kLocalTime +
         ", command, passed, elapsed_ms, info, text1, text2, text3, flag, " +
         (split ? "item_name, message" : "item_name(info), item_message(info)") +
         " FROM item_results WHERE id > ?1 AND id <= ?2 ORDER BY id";
}
const std::string kReads[kLineTableCount] = {
    ItemRead(true),
    std::string("SELECT id, station, window_no, run_no, recorded_at, ") + kLocalTime +
        ", station_tag, serial, failed, duration_sec, summary, flag FROM run_results "
        "WHERE id > ?1 AND id <= ?2 ORDER BY id",
};

// Runs a query that yields one integer. The result stays -1 if preparing, binding or stepping
// fails, so callers must use queries whose real answers are never negative. Queries without two
// parameters ignore a and b.
long long OneNumber(sqlite3* db, const std::string& sql, long long a, long long b) {
  sqlite3_stmt* q = nullptr;
  long long n = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK &&
      (sqlite3_bind_parameter_count(q) < 2 ||
       (sqlite3_bind_int64(q, 1, a) == SQLITE_OK && sqlite3_bind_int64(q, 2, b) == SQLITE_OK)) &&
      sqlite3_step(q) == SQLITE_ROW)
    n = sqlite3_column_int64(q, 0);
  sqlite3_finalize(q);
  return n;
}

}  // namespace

bool StoredRows::Open(const std::string& path, bool& changed) {
  changed = false;
  LineFileId now;
  const bool exists = LineFileIdOf(path, now);
  // A file swapped under the same path is noticed by its id; without this the old connection would
  // go on reading the replaced file.
  if (db_ && (path != path_ || !exists || now != id_)) Close();
  if (!exists) return false;
  if (!db_) {
    // Read-write without create: a WAL reader must be able to map the
    // shared-memory file; nothing here ever writes, and the host library
    // alone creates the file.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails, and it must still be closed.
      Close();
      return false;
    }
    sqlite3_busy_timeout(db_, 2000);
    plenkor::AddItemInfoFunctions(db_);
    path_ = path;
    id_ = now;
  }
  // Close empties the uid, so it is read once per connection. While the identity is absent the
  // connection stays open and the next call asks again.
  if (uid_.empty()) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT uid FROM station_identity LIMIT 1", -1, &q, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW && sqlite3_column_text(q, 0) != nullptr)
      uid_ = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    sqlite3_finalize(q);
    if (uid_.empty()) return false;
    changed = true;
  }
  return true;
}

// Statements are finalized before the connection, because sqlite3_close refuses while any remain.
// Calling it with nothing open is harmless.
void StoredRows::Close() {
  End();
  for (sqlite3_stmt*& q : read_) {
    sqlite3_finalize(q);
    q = nullptr;
  }
  sqlite3_close(db_);
  db_ = nullptr;
  uid_.clear();
}

std::string StoredRows::StationName() {
  std::string name;
  sqlite3_stmt* q = nullptr;
  // Each half sits in its own subquery because SQLite allows no ORDER BY or LIMIT directly on a
  // UNION member. The item_results half stands first, run_results being the fallback.
  if (sqlite3_prepare_v2(
          db_,
          "SELECT station FROM (SELECT station FROM item_results WHERE station IS NOT NULL "
          "ORDER BY id DESC LIMIT 1) UNION ALL SELECT station FROM (SELECT station FROM "
          "run_results WHERE station IS NOT NULL ORDER BY id DESC LIMIT 1) LIMIT 1",
          -1, &q, nullptr) == SQLITE_OK &&
      sqlite3_step(q) == SQLITE_ROW && sqlite3_column_text(q, 0) != nullptr)
    zvtext::AppendGbkAsUtf8(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)),
                            static_cast<size_t>(sqlite3_column_bytes(q, 0)), name);
  sqlite3_finalize(q);
  return name;
}

long long StoredRows::MaxId(int table) {
  return OneNumber(db_, std::string("SELECT COALESCE(MAX(id), 0) FROM ") + kLineTables[table].name,
                   0, 0);
}

long long StoredRows::CountBetween(int table, long long after, long long upTo) {
  // An empty or reversed range, such as after 7 up to 7, is answered without a query.
  if (upTo <= after) return 0;
  return OneNumber(db_,
                   std::string("SELECT count(*) FROM ") + kLineTables[table].name +
                       " WHERE id > ?1 AND id <= ?2",
                   after, upTo);
}

bool StoredRows::Begin(int table, long long after, long long upTo) {
  // A statement still being stepped cannot be bound again, so the previous read is reset first.
  End();
  sqlite3_stmt*& q = read_[table];
  // The text matters only when no statement is kept yet; later calls rebind the one already
  // prepared.
  const std::string sql = table == 0 && !HasItemColumns() ? ItemRead(false) : kReads[table];
  if (!q && sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &q,
                               nullptr) != SQLITE_OK) {
    sqlite3_finalize(q);
    q = nullptr;
    return false;
  }
  if (sqlite3_bind_int64(q, 1, after) != SQLITE_OK || sqlite3_bind_int64(q, 2, upTo) != SQLITE_OK)
    return false;
  reading_ = q;
  readingColumns_ = sqlite3_column_count(q);
  return true;
}

void StoredRows::End() {
  if (reading_) sqlite3_reset(reading_);
  reading_ = nullptr;
}

bool StoredRows::HasItemColumns() {
  // A failed query gives -1 and counts as the columns being absent.
  return OneNumber(db_, "SELECT count(*) FROM pragma_table_info('item_results') WHERE name = 'message'",
                   0, 0) == 1;
}

// Converted to UTF-8 where it is not plain ASCII.
void StoredRows::AppendText(const unsigned char* text, int bytes, std::string& copy) {
  const char* s = reinterpret_cast<const char*>(text);
  const size_t n = static_cast<size_t>(bytes);
  const char* plain = s;
  bool ascii = true;
  // The scan stops at the first byte of 0x80 or above; pure ASCII is the same in GBK and UTF-8 and
  // skips the conversion.
  for (size_t i = 0; i < n && ascii; ++i) ascii = static_cast<unsigned char>(s[i]) < 0x80;
  if (!ascii) {
    utf8_.clear();
    zvtext::AppendGbkAsUtf8(s, n, utf8_);
    plain = utf8_.data();
  }
  AppendCopyField(plain, ascii ? n : utf8_.size(), copy);
}

// A short count means the range ended, and the following call returns 0. On -1, copy may already
// hold rows from this call. With no row read, lastId keeps its value.
int StoredRows::Next(int rows, std::string& copy, long long& lastId) {
  if (!reading_) return 0;
  int n = 0;
  while (n < rows) {
    const int rc = sqlite3_step(reading_);
    if (rc == SQLITE_DONE) {
      End();  // a statement stepped after its end would start again
      break;
    }
    if (rc != SQLITE_ROW) return -1;
    lastId = sqlite3_column_int64(reading_, 0);
    copy += uid_;
    copy += '\t';
    copy += std::to_string(lastId);
    for (int c = 1; c < readingColumns_; ++c) {
      copy += '\t';
      if (sqlite3_column_type(reading_, c) == SQLITE_NULL) {
        // COPY's null marker, which keeps NULL distinct from an empty string.
        copy += "\\N";
        continue;
      }
      // The text is fetched before its length, since the conversion to text can change the byte
      // count.
      const unsigned char* text = sqlite3_column_text(reading_, c);
      AppendText(text, sqlite3_column_bytes(reading_, c), copy);
    }
    copy += '\n';
    ++n;
  }
  return n;
}

void StoredRows::LoadMarkHint(long long (&marks)[kLineTableCount]) const {
  marks[0] = marks[1] = 0;
  std::ifstream in(path_ + "-line");
  std::string uid;
  long long a = 0, b = 0;
  // Both marks are taken or neither: a missing file, a bad number or another file's uid leaves
  // them at 0.
  if (in >> uid >> a >> b && uid == uid_ && a >= 0 && b >= 0) {
    marks[0] = a;
    marks[1] = b;
  }
}

void StoredRows::SaveMarkHint(const long long (&marks)[kLineTableCount]) const {
  // The hint is written in full under a temporary name, and the inner block closes the stream
  // before the rename.
  const std::string file = path_ + "-line", tmp = file + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << uid_ << ' ' << marks[0] << ' ' << marks[1] << '\n';
    if (!out) return;
  }
  // Windows renames onto no existing file.
  if (std::rename(tmp.c_str(), file.c_str()) != 0) {
    std::remove(file.c_str());
    std::rename(tmp.c_str(), file.c_str());
  }
}

}  // namespace plenkor
