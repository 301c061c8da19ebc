#include <iconv.h>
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

namespace {
iconv_t Cd(void* s) { return static_cast<iconv_t>(s); }
const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
}  // namespace

LineGbkToUtf8::LineGbkToUtf8() : state_(iconv_open("UTF-8", "GBK")) {}

LineGbkToUtf8::~LineGbkToUtf8() {
  if (Cd(state_) != kNone) iconv_close(Cd(state_));
}

void LineGbkToUtf8::Append(const char* in, size_t n, std::string& out) {
  if (Cd(state_) == kNone) {
    for (size_t i = 0; i < n; ++i)
      out += static_cast<unsigned char>(in[i]) < 0x80 ? std::string(1, in[i]) : "\xEF\xBF\xBD";
    return;
  }
  char* src = const_cast<char*>(in);
  size_t left = n;
  iconv(Cd(state_), nullptr, nullptr, nullptr, nullptr);
  char buf[1024];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    const size_t r = iconv(Cd(state_), &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out += "\xEF\xBF\xBD";  // EILSEQ or EINVAL: skip the byte
      ++src;
      --left;
      iconv(Cd(state_), nullptr, nullptr, nullptr, nullptr);
    }
  }
}

}  // namespace plenkor
