// The Windows side of the platform layer: the real calls, behind the same
// seam as on Linux so that in-memory ports and the virtual clock still apply.
#include <io.h>

#include <cstdio>
#include <cstring>

#include "../os_backend.h"
#include "../platform.h"
#include "../virtual_io.h"

namespace plat {
namespace detail {

HANDLE OpenNativeDevice(const char* name, DWORD access, DWORD share, void* security,
                        DWORD disposition, DWORD flags, HANDLE tmpl) {
  return ::CreateFileA(name, access, share, static_cast<LPSECURITY_ATTRIBUTES>(security),
                       disposition, flags, tmpl);
}

BOOL NativeDefaultConfig(int, const char* name, COMMCONFIG* cc, DWORD* size, bool set) {
  if (set) return ::SetDefaultCommConfigA(name, cc, size ? *size : 0);
  return ::GetDefaultCommConfigA(name, cc, reinterpret_cast<LPDWORD>(size));
}

bool SignalEvent(HANDLE h) { return ::SetEvent(h) != 0; }
bool TakeEvent(HANDLE h) { return ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
DWORD NativeWait(HANDLE h, DWORD ms) { return ::WaitForSingleObject(h, ms); }

}  // namespace detail

HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, const char* name) {
  return ::CreateEventA(static_cast<LPSECURITY_ATTRIBUTES>(security), manualReset, initialState,
                        name);
}

HMODULE LoadLibraryA(const char* name) { return ::LoadLibraryA(name); }

FARPROC GetProcAddress(HMODULE module, const char* entry) {
  FARPROC real = ::GetProcAddress(module, entry);
  // CancelIo goes through the layer, so that it also serves in-memory ports.
  if (real && entry && std::strcmp(entry, "CancelIo") == 0)
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&plat::CancelIo));
  return real;
}

BOOL FreeLibrary(HMODULE module) { return ::FreeLibrary(module); }

namespace {
std::string hostPathOverride;  // empty: the real executable; set by tests only
}  // namespace

void SetHostExecutablePath(const char* path) { hostPathOverride = path ? path : ""; }

DWORD GetModuleFileNameA(HMODULE module, char* buf, DWORD size) {
  if (module || hostPathOverride.empty()) return ::GetModuleFileNameA(module, buf, size);
  if (!buf || size == 0) return 0;
  // As the system does: a path that does not fit is cut and reports `size`.
  DWORD len = static_cast<DWORD>(hostPathOverride.size());
  DWORD copied = len < size ? len : size - 1;
  std::memcpy(buf, hostPathOverride.data(), copied);
  buf[copied] = '\0';
  return len < size ? len : size;
}

std::string NativePath(const std::string& path) { return path; }

DWORD GetFileAttributesA(const char* path) { return ::GetFileAttributesA(path); }

BOOL CreateDirectoryA(const char* path, void* security) {
  return ::CreateDirectoryA(path, static_cast<LPSECURITY_ATTRIBUTES>(security));
}

FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

// Text mode: the C run-time writes the station's CR LF.
bool AppendLine(const std::string& path, const std::string& line) {
  FILE* f = std::fopen(path.c_str(), "a");
  if (!f) return false;
  bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  ok = std::fputc('\n', f) != EOF && ok;
  return std::fclose(f) == 0 && ok;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return ::MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const std::string& path) { return ::DeleteFileA(path.c_str()) != 0; }

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE h = ::FindFirstFileA(((folder.empty() ? std::string(".") : folder) + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileA(h, &found));
  ::FindClose(h);
  return names;
}

// The C run-time opens files without FILE_SHARE_DELETE: while a save has its
// file open, nobody can delete it.
FILE* OpenFileForSave(const std::string& path) { return std::fopen(path.c_str(), "w"); }

bool RemoveUnlessBeingWritten(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  return ::DeleteFileA(path.c_str()) != 0;
}

bool CommitFile(FILE* file) {
  return file && std::fflush(file) == 0 && ::_commit(::_fileno(file)) == 0;
}

bool PathFits(const std::string& path) {
  char full[MAX_PATH];
  const DWORD n = ::GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  return n > 0 && n < MAX_PATH;
}

// MoveFileExA with MOVEFILE_WRITE_THROUGH returns once the rename is on the
// disk; a folder cannot be flushed on its own.
bool SyncFolder(const std::string&) { return true; }

bool SetComDevice(int, const char*) { return false; }  // Windows names its own ports
void ClearComDevices() {}

}  // namespace plat
