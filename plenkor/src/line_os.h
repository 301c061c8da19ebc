// What the forwarder needs of the operating system, in one place, so that
// each system's build supplies its own file (line_os_posix.cpp,
// line_os_win.cpp).
#ifndef PLENKOR_LINE_OS_H
#define PLENKOR_LINE_OS_H

#include <string>

namespace plenkor {

// True when the PostgreSQL client library is there: always where it is
// linked; on Windows, once libpq.dll beside Plenkor.dll has loaded with every
// call the forwarder makes (libpq_runtime.h). Else false with the reason.
bool LineClientReady(std::string* why);

// Waits up to `ms` for a libpq socket to be readable (or writable); false
// on a timeout, or at once on an error of the socket.
bool LineSocketReady(long long socket, bool forWrite, int ms);

// Identifies a file so that one removed and made afresh under the same name
// is told apart; false when it does not exist.
struct LineFileId {
  unsigned long long device = 0, node = 0;
  bool operator!=(const LineFileId& o) const { return device != o.device || node != o.node; }
};
bool LineFileIdOf(const std::string& path, LineFileId& id);

// The forwarder's one thread. `onChildAfterFork` runs in a child made by
// fork() (POSIX only), which has our memory but not our thread.
struct LineThread {
  unsigned long long handle = 0;
  long long owner = 0;  // the process that started it
};
bool LineStartThread(LineThread& t, void (*body)(void*), void* arg, void (*onChildAfterFork)());
void LineJoinThread(LineThread& t);
long long LineProcessId();

}  // namespace plenkor

#endif
