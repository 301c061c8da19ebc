// The forwarder's system calls on Windows (line_os.h). Needs Windows Vista's
// API (_WIN32_WINNT 0x0600, for WSAPoll) and ws2_32.
#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#include <cstring>

#include "libpq_runtime.h"
#include "line_os.h"

namespace plenkor {

bool LineClientReady(std::string* why) { return LibpqLoaded(why); }

bool LineSocketReady(long long socket, bool forWrite, int ms) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(socket);
  p.events = forWrite ? POLLWRNORM : POLLRDNORM;
  const int r = WSAPoll(&p, 1, ms);
  return r != 0;  // ready, or an error the caller's next call reports
}

bool LineFileIdOf(const std::string& path, LineFileId& id) {
  // Opened for no access at all, sharing everything: the writer's own
  // connection is never disturbed.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return false;
  id.device = info.dwVolumeSerialNumber;
  id.node = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

namespace {
struct Start {
  void (*body)(void*);
  void* arg;
};
Start g_start;
// The system's own thread: one of the C++ thread layer was seen never to
// start under load on this platform.
DWORD WINAPI Trampoline(LPVOID) {
  g_start.body(g_start.arg);
  return 0;
}
}  // namespace

bool LineStartThread(LineThread& t, void (*body)(void*), void* arg, void (*)()) {
  g_start = {body, arg};
  HANDLE h = CreateThread(nullptr, 0, &Trampoline, nullptr, 0, nullptr);
  if (h == nullptr) return false;
  t.handle = reinterpret_cast<unsigned long long>(h);
  t.owner = LineProcessId();
  return true;
}

void LineJoinThread(LineThread& t) {
  HANDLE h = reinterpret_cast<HANDLE>(t.handle);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  t.handle = 0;
}

long long LineProcessId() { return static_cast<long long>(GetCurrentProcessId()); }

}  // namespace plenkor
