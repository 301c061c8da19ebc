// The POSIX calls the forwarder is written against (line_forwarder.cpp): the
// system's own on Linux; on Windows the same names over Winsock and the code
// page API (line_platform_win.cpp). Threads, getpid and stat come from MinGW's
// POSIX layer; there is no fork to guard against there.
#ifndef PLENKOR_LINE_PLATFORM_H
#define PLENKOR_LINE_PLATFORM_H

#include <string>

#ifndef _WIN32
#include <iconv.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

// libpq is linked: always there.
inline bool LineClientReady(std::string*) { return true; }
#else
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

// Winsock's values, so that the Windows side hands them on unchanged.
struct pollfd {
  int fd;
  short events;
  short revents;
};
constexpr short POLLIN = 0x0300;  // POLLRDNORM | POLLRDBAND
constexpr short POLLOUT = 0x0010;  // POLLWRNORM
int poll(pollfd* fds, unsigned long count, int timeoutMs);

// GBK to UTF-8 only, which is all the forwarder converts; the same results
// and errors (EILSEQ, EINVAL, E2BIG) as iconv.
using iconv_t = void*;
iconv_t iconv_open(const char* to, const char* from);
size_t iconv(iconv_t cd, char** in, size_t* inLeft, char** out, size_t* outLeft);
int iconv_close(iconv_t cd);

// libpq.dll is loaded at run time (libpq_runtime.h): false, with the reason,
// on a station without it.
bool LineClientReady(std::string* why);
#endif

#endif
