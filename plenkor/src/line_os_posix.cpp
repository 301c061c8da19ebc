#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "line_os.h"

namespace plenkor {

bool LineClientReady(std::string*) { return true; }

bool LineSocketReady(long long socket, bool forWrite, int ms) {
  pollfd p{static_cast<int>(socket), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  for (;;) {
    const int r = poll(&p, 1, ms);
    if (r >= 0) return r > 0;
    if (errno != EINTR) return true;  // let the caller's next call report it
  }
}

bool LineFileIdOf(const std::string& path, LineFileId& id) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  id.device = static_cast<unsigned long long>(st.st_dev);
  id.node = static_cast<unsigned long long>(st.st_ino);
  return true;
}

namespace {
struct Start {
  void (*body)(void*);
  void* arg;
};
// A plain thread with nothing of its own on the heap once it runs: what the
// body holds lives in the caller's object, so a forked child's leak check
// finds it.
Start g_start;
void* Trampoline(void*) {
  g_start.body(g_start.arg);
  return nullptr;
}
void (*g_onChild)() = nullptr;
}  // namespace

bool LineStartThread(LineThread& t, void (*body)(void*), void* arg, void (*onChildAfterFork)()) {
  static const bool forkHook =
      pthread_atfork(nullptr, nullptr, [] { if (g_onChild) g_onChild(); }) == 0;
  (void)forkHook;
  g_onChild = onChildAfterFork;
  g_start = {body, arg};
  pthread_t id{};
  if (pthread_create(&id, nullptr, &Trampoline, nullptr) != 0) return false;
  t.handle = static_cast<unsigned long long>(id);
  t.owner = LineProcessId();
  return true;
}

void LineJoinThread(LineThread& t) {
  pthread_join(static_cast<pthread_t>(t.handle), nullptr);
  t.handle = 0;
}

long long LineProcessId() { return static_cast<long long>(getpid()); }

}  // namespace plenkor
