// The Linux side of the platform layer: devices by COM number, events,
// modules, files and the host's executable path.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "../os_backend.h"
#include "../platform.h"
#include "../virtual_io.h"
#include "termios_port.h"

namespace plat {
namespace detail {
namespace {

// Serves the Win32-style calls from POSIX ones. Opening a device turns the COM number into a path,
// lets OpenTermios claim it and then applies any default settings stored for that number. Events
// and modules are objects that travel as plain handles and are found again through FindOwnAs,
// which answers null for a handle of another kind. The file calls pass their paths through
// NativePath first. deviceMutex guards the device paths and the default settings; it is not
// recursive, so DevicePath must be called before the lock is taken.
std::mutex deviceMutex;
std::map<int, std::string>& DeviceMap() {
  static std::map<int, std::string> m;
  return m;
}
std::map<int, DCB>& DefaultDcbs() {
  static std::map<int, DCB> m;
  return m;
}

// A path set through SetComDevice wins; otherwise COM3 becomes /dev/ttyS2. COM0 has no such
// fallback and gives an empty string, which both open and access refuse as not found. The string
// is returned by value, so it stays valid after the lock is gone.
std::string DevicePath(int com) {
  std::lock_guard<std::mutex> lock(deviceMutex);
  auto it = DeviceMap().find(com);
  if (it != DeviceMap().end()) return it->second;
  return com >= 1 ? "/dev/ttyS" + std::to_string(com - 1) : std::string();
}

class EventHandle final : public OwnHandle {
 public:
  // FindOwnAs compares this tag and then casts without a further check, so it must differ from the
  // tag of every other handle class.
  static constexpr HandleKind kKind = HandleKind::Event;
  EventHandle(bool manual, bool initial) : OwnHandle(kKind), manual_(manual), set_(initial) {}
  void Set() {
    std::lock_guard<std::mutex> lock(mu_);
    set_ = true;
    // All waiters wake, but each tests set_ again under the mutex: on an automatic event the first
    // one through clears it and the rest go on waiting.
    cv_.notify_all();
  }
  bool Take() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!set_) return false;
    if (!manual_) set_ = false;
    return true;
  }
  // An event that is already set returns at once, and ms of 0 makes this a plain test. The
  // predicate also absorbs spurious wakeups.
  DWORD Wait(DWORD ms) {
    std::unique_lock<std::mutex> lock(mu_);
    auto ready = [this] { return set_; };
    if (ms == INFINITE)
      cv_.wait(lock, ready);
    else if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), ready))
      return WAIT_TIMEOUT;
    // The mutex is still held here, so seeing the event and consuming it are one step and two
    // waiters cannot both take the same automatic signal.
    if (!manual_) set_ = false;
    return WAIT_OBJECT_0;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool manual_;
  bool set_;
};

// The only module the plug-in loads is the kernel's, for CancelIo.
class ModuleHandle final : public OwnHandle {
 public:
  static constexpr HandleKind kKind = HandleKind::Module;
  ModuleHandle() : OwnHandle(kKind) {}
};

bool IsKernelModuleName(const char* name) {
  if (!name) return false;
  std::string n(name);
  // The lambda takes unsigned char because toupper is undefined for negative values, which a plain
  // char above 0x7F could give.
  std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::toupper(c); });
  return n == "KERNEL32.DLL" || n == "KERNEL32";
}

}  // namespace

HANDLE OpenNativeDevice(const char* name, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
  int com = ComNumberFromName(name);
  if (com < 0) {
    SetLastErr(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DWORD error = 0;
  CommPort* port = OpenTermios(DevicePath(com), &error);
  if (!port) {
    SetLastErr(error);
    return INVALID_HANDLE_VALUE;
  }
  DCB dcb;
  bool haveDefault = false;
  {
    // The settings are copied out and the lock dropped before SetState, so that device calls do
    // not hold up other users of the two maps.
    std::lock_guard<std::mutex> lock(deviceMutex);
    auto it = DefaultDcbs().find(com);
    if (it != DefaultDcbs().end()) {
      dcb = it->second;
      haveDefault = true;
    }
  }
  if (haveDefault) port->SetState(&dcb);
  return port->AsHandle();
}

// Works on the stored defaults and leaves an open port untouched. The size check applies to
// reading and writing alike, and the device must exist in both cases.
BOOL NativeDefaultConfig(int com, const char*, COMMCONFIG* cc, DWORD* size, bool set) {
  if (com < 0 || !cc || !size || *size < sizeof(COMMCONFIG)) {
    SetLastErr(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (access(DevicePath(com).c_str(), F_OK) != 0) {
    SetLastErr(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(deviceMutex);
  if (set) {
    DefaultDcbs()[com] = cc->dcb;  // applied by the next open of this port
    return TRUE;
  }
  // Clearing first makes the fields that are not filled in below read as zero.
  std::memset(cc, 0, sizeof *cc);
  cc->dwSize = sizeof(COMMCONFIG);
  cc->wVersion = 1;
  auto it = DefaultDcbs().find(com);
  if (it != DefaultDcbs().end()) {
    cc->dcb = it->second;
  } else {
    cc->dcb = DefaultDcb();
  }
  *size = sizeof(COMMCONFIG);
  return TRUE;
}

bool SignalEvent(HANDLE h) {
  auto* e = FindOwnAs<EventHandle>(h);
  if (!e) return false;
  e->Set();
  return true;
}

bool TakeEvent(HANDLE h) {
  auto* e = FindOwnAs<EventHandle>(h);
  return e && e->Take();
}

DWORD NativeWait(HANDLE h, DWORD ms) {
  auto* e = FindOwnAs<EventHandle>(h);
  if (!e) {
    SetLastErr(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return e->Wait(ms);
}

}  // namespace detail

// The name is ignored: two calls with the same name give two separate events.
HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, const char*) {
  return (new detail::EventHandle(manualReset != 0, initialState != 0))->AsHandle();
}

// Each successful call makes a new object, so each needs a FreeLibrary of its own.
HMODULE LoadLibraryA(const char* name) {
  if (!detail::IsKernelModuleName(name)) {
    detail::SetLastErr(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return (new detail::ModuleHandle)->AsHandle();
}

FARPROC GetProcAddress(HMODULE module, const char* entry) {
  if (!detail::FindOwnAs<detail::ModuleHandle>(module) || !entry) return nullptr;
  // Unlike the module name, the entry name is compared with its case.
  if (std::strcmp(entry, "CancelIo") == 0)
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&plat::CancelIo));
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  auto* m = detail::FindOwnAs<detail::ModuleHandle>(module);
  delete m;
  return m != nullptr;
}

namespace {
std::mutex hostPathMutex;
std::string hostPathOverride;  // empty: the real executable
}  // namespace

// Null or an empty string brings back the real executable's path at the next GetModuleFileNameA.
void SetHostExecutablePath(const char* path) {
  std::lock_guard<std::mutex> lock(hostPathMutex);
  hostPathOverride = path ? path : "";
}

DWORD GetModuleFileNameA(HMODULE, char* buf, DWORD size) {
  if (!buf || size == 0) return 0;
  char path[4096];
  ssize_t n;
  {
    std::lock_guard<std::mutex> lock(hostPathMutex);
    // The program's own path cannot change while it runs: read once.
    static const std::string program = [] {
      char own[4096];
      // readlink writes no terminator, so the string is built from the returned length.
      const ssize_t got = readlink("/proc/self/exe", own, sizeof own - 1);
      return got > 0 ? std::string(own, static_cast<size_t>(got)) : std::string();
    }();
    const std::string& chosen = hostPathOverride.empty() ? program : hostPathOverride;
    // At most 4095 bytes are taken, which leaves room for the terminator at path[n].
    n = static_cast<ssize_t>(std::min(chosen.size(), sizeof path - 1));
    std::memcpy(path, chosen.data(), static_cast<size_t>(n));
  }
  if (n <= 0) return 0;
  path[n] = '\0';
  // The plug-in cuts Windows paths at their last backslash.
  std::replace(path, path + n, '/', '\\');
  DWORD len = static_cast<DWORD>(n);
  // A length equal to size also lands here, since the terminator would not fit. With a path of 8
  // characters and size 5, buf gets 4 characters and a terminator, and the result is 5.
  if (len >= size) {
    std::memcpy(buf, path, size - 1);
    buf[size - 1] = '\0';
    return size;
  }
  std::memcpy(buf, path, len + 1);
  return len;
}

std::string NativePath(const std::string& path) {
  // By characters: the trail byte of a GBK character in a serial number can
  // be 0x5C, and must not become a folder of its own.
  std::string p = path;
  for (size_t i = 0; i < p.size();) {
    const size_t n = GbkCharBytes(p.data() + i, p.size() - i);
    // A two-byte character gives n of 2, so its trail byte is stepped over unread.
    if (n == 1 && p[i] == '\\') p[i] = '/';
    i += n;
  }
  return p;
}

DWORD GetFileAttributesA(const char* path) {
  struct stat st{};
  if (!path || stat(NativePath(path).c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
  return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

BOOL CreateDirectoryA(const char* path, void*) {
  if (!path) return FALSE;
  if (mkdir(NativePath(path).c_str(), 0777) == 0) return TRUE;
  // Failures other than an existing name, a missing parent folder among them, are reported as
  // access denied.
  detail::SetLastErr(errno == EEXIST ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED);
  return FALSE;
}

FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(NativePath(path).c_str(), mode);
}

bool AppendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // Text and line end share one buffer, so that a single write normally carries both and lines of
  // other appenders do not fall between them.
  std::string all = line;
  all += '\n';
  bool ok = true;
  for (size_t at = 0; ok && at < all.size();) {
    const ssize_t put = ::write(fd, all.data() + at, all.size() - at);
    if (put < 0 && errno == EINTR) continue;
    // A short write goes on from where it stopped: 40 of 100 bytes put leaves at on 40. A result
    // of 0 counts as failure, or the loop would not end.
    ok = put > 0;
    if (ok) at += static_cast<size_t>(put);
  }
  // close stands first in the test so that the descriptor is released after a failed write too.
  return ::close(fd) == 0 && ok;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return std::rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
}

// remove also takes an empty folder, not just a file.
bool RemoveFile(const std::string& path) { return std::remove(NativePath(path).c_str()) == 0; }

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(NativePath(folder.empty() ? "." : folder).c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// A save holds an exclusive lock on its file while it writes; the system
// drops it when the writer closes the file or dies.
FILE* OpenFileForSave(const std::string& path) {
  const std::string native = NativePath(path);
  for (int attempt = 0; attempt < 3; ++attempt) {
    FILE* f = std::fopen(native.c_str(), "w");
    if (!f) return nullptr;
    // A cleaner may have taken the lock of a leftover of this name and
    // removed it between the open and the lock: then the file held is no
    // longer the one named, and a new one is made.
    struct stat held{}, named{};
    // The lock belongs to the open file, so it lasts until the caller's fclose. Device and inode
    // together tell whether the name still leads to the file that was locked.
    if (::flock(::fileno(f), LOCK_EX) == 0 && ::fstat(::fileno(f), &held) == 0 &&
        ::stat(native.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return f;
    std::fclose(f);
  }
  // Set after the last fclose, which may change errno itself.
  errno = EBUSY;
  return nullptr;
}

bool RemoveUnlessBeingWritten(const std::string& path) {
  const std::string native = NativePath(path);
  // With O_NOFOLLOW a symbolic link at this name fails to open and is left in place.
  const int fd = ::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool removed = false;
  // LOCK_NB gives up at once when a writer holds the file. The unlink happens under the lock, so a
  // save waiting for it then finds that the name no longer matches and starts again.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
    removed = ::unlink(native.c_str()) == 0;
  ::close(fd);  // drops the lock
  return removed;
}

// The order matters: fsync covers what the kernel has, so the stream's own buffer must be flushed
// into it first. The file stays open and keeps its lock.
bool CommitFile(FILE* file) {
  return file && std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
}

bool PathFits(const std::string& path) { return path.size() < 4096; }

bool SyncFolder(const std::string& folder) {
  int fd = ::open(NativePath(folder.empty() ? "." : folder).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// A second call for the same number replaces the path. Ports already open are not affected,
// because the path is looked up at open.
bool SetComDevice(int com, const char* path) {
  if (com < 0 || com > 127 || !path || !*path) return false;
  std::lock_guard<std::mutex> lock(detail::deviceMutex);
  detail::DeviceMap()[com] = path;
  return true;
}

void ClearComDevices() {
  std::lock_guard<std::mutex> lock(detail::deviceMutex);
  detail::DeviceMap().clear();
  detail::DefaultDcbs().clear();
}

}  // namespace plat
