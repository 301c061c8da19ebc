#include "dispatch/record_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace dispatch {
namespace {

// Beside the record, in its folder, so that the rename never crosses disks.
const char kPendingSuffix[] = ".saving";
static_assert(kMaxRecordNameBytes + sizeof kPendingSuffix - 1 <= 255, "the pending name fits");

// The folder part of a record path ("MmiErrDir" of "MmiErrDir\SN"); the
// current folder for a bare name. Record names hold no backslash, so the last
// one is the separator.
std::string FolderOf(const std::string& path) {
  size_t cut = plat::GbkFindLast(path, '\\');
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

bool IsFolder(const std::string& path) {
  DWORD attributes = plat::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A record path names a file: never an empty path, never a folder (a folder
// opens for reading on some systems, and an empty one is deleted by remove).
bool NamesFile(const std::string& path) { return !path.empty() && !IsFolder(path); }

bool WriteAll(FILE* f, const TextList& lines) {
  for (const std::string& line : lines) {
    if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) return false;
    if (std::fputc('\n', f) == EOF) return false;  // text mode: the station's line end
  }
  return true;
}

}  // namespace

CRecordFile::CRecordFile(const std::string& path) : path_(path) {}

bool CRecordFile::Exists() const {
  if (!NamesFile(path_)) return false;
  FILE* f = plat::OpenFile(path_, "r");
  if (!f) return false;
  std::fclose(f);
  return true;
}

bool CRecordFile::Load() {
  if (!NamesFile(path_)) return false;
  FILE* f = plat::OpenFile(path_, "r");
  if (!f) return false;
  std::string content;
  char chunk[512];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) content.append(chunk, got);
  std::fclose(f);

  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    // Written on the station (CR LF), or by an editor that left more CRs.
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(line);
    start = end + 1;
  }
  return true;
}

bool CRecordFile::Save(std::string* why) const {
  auto fail = [why](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  if (path_.empty()) return fail("no record path");
  if (IsFolder(path_)) return fail(path_ + " is a folder");
  const std::string pending = path_ + kPendingSuffix;
  // Nothing is begun that could not be finished and cleaned up.
  if (!plat::PathFits(pending)) return fail(pending + ": the path is too long for the system");
  errno = 0;
  FILE* f = plat::OpenFileForSave(pending);
  if (!f) return fail(pending + " cannot be created: " + std::strerror(errno));
  errno = 0;
  bool written = WriteAll(f, lines_) && plat::CommitFile(f);
  written = (std::fclose(f) == 0) && written;
  const int writeError = errno;
  if (!written) {
    plat::RemoveFile(pending);
    return fail(pending + " cannot be written: " + std::strerror(writeError));
  }
  if (!plat::RenameFile(pending, path_)) {
    plat::RemoveFile(pending);
    return fail(pending + " cannot replace " + path_);
  }
  if (!plat::SyncFolder(FolderOf(path_))) return fail(FolderOf(path_) + " cannot be synced to the disk");
  return true;
}

void CRecordFile::RemoveLeftover() const {
  if (NamesFile(path_)) plat::RemoveUnlessBeingWritten(path_ + kPendingSuffix);
}

void CRecordFile::RemoveAbandonedSaves(const std::string& folder) {
  const std::string suffix = kPendingSuffix;
  for (const std::string& name : plat::ListFolder(folder))
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      plat::RemoveUnlessBeingWritten(folder + "\\" + name);
}

bool CRecordFile::GetLines(TextList& list) const {
  if (lines_.empty()) return false;
  list = lines_;
  return true;
}

bool CRecordFile::SetLines(const TextList& list) {
  if (list.empty()) return false;
  lines_ = list;
  return true;
}

bool CRecordFile::Remove() const { return NamesFile(path_) && plat::RemoveFile(path_); }

}  // namespace dispatch
