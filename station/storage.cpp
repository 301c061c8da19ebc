#include "storage.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "dispatch/record_file.h"
#include "platform/file_names.h"

#ifdef _WIN32
#include <process.h>
#define ZV_GETPID _getpid
#else
#include <unistd.h>
#define ZV_GETPID getpid
#endif

namespace fs = std::filesystem;

namespace zvstation {

namespace {
std::string WriteError(int e, const char* otherwise) {
  if (e == ENOSPC) return std::string("its disk is full (") + std::strerror(e) + ")";
  return e ? std::strerror(e) : otherwise;
}
}  // namespace

namespace {
// Makes, writes and removes a file in the folder `folder`: true when all
// three work, else false with "PATH: reason".
bool ProbeFolder(const std::string& folder, std::string& why) {
  const fs::path probe = fs::path(folder) / (".zv-station-probe-" + std::to_string(ZV_GETPID()));
  errno = 0;
  FILE* f = std::fopen(probe.string().c_str(), "wb");
  if (!f) {
    why = folder + ": " + WriteError(errno, "cannot make a file");
    return false;
  }
  std::setvbuf(f, nullptr, _IONBF, 0);  // one byte: straight to the file
  bool ok = std::fputc('x', f) != EOF;
  ok = std::fclose(f) == 0 && ok;
  int saved = errno;
  std::error_code ec;
  fs::remove(probe, ec);
  if (!ok) {
    why = folder + ": " + WriteError(saved, "cannot write a file");
    return false;
  }
  return true;
}

std::string NotAFolder(const std::string& folder, const fs::file_status& st) {
  return folder + ": " + (fs::exists(st) ? "not a folder" : "no such folder");
}

// Room a folder of the plug-in's files keeps free: several photos. A disk
// with less is full for the station, whose items would fail good handsets.
constexpr uintmax_t kHostFolderRoomBytes = 1u << 20;

// "" when the disk holding `folder` has room; else how little it has.
std::string ShortageIn(const fs::path& folder) {
  std::error_code ec;
  const fs::space_info space = fs::space(folder, ec);
  if (ec || space.available >= kHostFolderRoomBytes) return std::string();  // unknown: the writes will tell
  return std::to_string(space.available / 1024) + " KiB free, at least " + std::to_string(kHostFolderRoomBytes / 1024) +
         " KiB needed; free some space there";
}

// The same for a file or a folder (a file need not exist yet).
std::string Shortage(const std::string& path) {
  std::error_code ec;
  fs::path at(path);
  if (!fs::is_directory(at, ec)) at = at.parent_path().empty() ? fs::path(".") : at.parent_path();
  return ShortageIn(at);
}
}  // namespace

bool CanWriteFolder(const std::string& folder, std::string& why) {
  std::error_code ec;
  const fs::file_status st = fs::status(folder, ec);
  if (!fs::is_directory(st)) {
    why = NotAFolder(folder, st);
    return false;
  }
  return ProbeFolder(folder, why);
}

bool DiskHasRoom(const std::string& path, std::string& why) {
  const std::string shortage = Shortage(path);
  if (!shortage.empty()) why = "its disk is full: " + shortage;
  return shortage.empty();
}

// Asked after every handset as well as at the start: the folder's state is
// looked up once.
bool CheckHostFolder(const std::string& folder, const std::string& what, std::string& why) {
  std::error_code ec;
  fs::file_status st = fs::status(folder, ec);
  if (!fs::exists(st)) {
    fs::create_directories(folder, ec);
    st = fs::status(folder, ec);
  }
  if (!fs::is_directory(st)) {
    why = "cannot write " + what + ", " + NotAFolder(folder, st);
    return false;
  }
  const std::string shortage = ShortageIn(folder);
  if (!shortage.empty()) {
    why = "the disk holding " + what + " (" + folder + ") is full: " + shortage;
    return false;
  }
  if (!ProbeFolder(folder, why)) {
    why = "cannot write " + what + ", " + why;
    return false;
  }
  return true;
}

bool CanWriteDatabase(const std::string& file, std::string& why) {
  fs::path p(file);
  std::error_code ec;
  std::string folder = p.parent_path().empty() ? "." : p.parent_path().string();
  // SQLite keeps its journal beside the file: the folder must take files.
  if (!CanWriteFolder(folder, why)) return false;
  if (!fs::exists(p, ec)) return true;
  if (fs::is_directory(p, ec)) {
    why = file + ": is a folder";
    return false;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    // A write lock and the schema read prove both the permission and that
    // the file is a database.
    rc = sqlite3_exec(db, "BEGIN IMMEDIATE; SELECT count(*) FROM sqlite_master; ROLLBACK", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) why = file + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
  sqlite3_close(db);
  return rc == SQLITE_OK;
}

bool WriteErrorRecord(const std::string& path, const std::vector<std::string>& commands, std::string& why) {
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    for (const std::string& c : commands) {
#ifdef _WIN32
      out << c << "\r\n";
#else
      out << c << "\n";
#endif
    }
    out.flush();
    if (!out) {
      why = temp + ": " + std::strerror(errno);
      std::error_code ec;
      fs::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);  // the old record or the new, never half
  if (ec) {
    why = path + ": " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

bool PlainFileName(const std::string& name) {
  return name.size() <= dispatch::kMaxRecordNameBytes && plat::IsPlainFileName(name);
}

RecordPlace ErrorRecordPlace(const std::string& serial) {
  if (!PlainFileName(serial)) return RecordPlace::Empty;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(fs::path(ZV_RECORD_FOLDER) / serial, ec);
  if (ec || !fs::exists(st)) return RecordPlace::Empty;
  return fs::is_regular_file(st) ? RecordPlace::File : RecordPlace::Other;
}

}  // namespace zvstation
