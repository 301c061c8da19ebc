// Windows: poll over WSAPoll, and the one conversion the forwarder needs
// (GBK to UTF-8) over the code page API, one character at a time so that a
// bad byte is found where it is, as iconv finds it.
// Lean: the forwarder's pollfd stands in for Winsock's, which stays out.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "libpq_runtime.h"
#include "line_platform.h"

// Winsock's WSAPOLLFD and WSAPoll, declared here rather than through
// winsock2.h, whose pollfd would clash with ours.
struct WinPollFd {
  UINT_PTR fd;
  short events;
  short revents;
};
extern "C" int WINAPI WSAPoll(WinPollFd* fds, ULONG count, INT timeoutMs);

int poll(pollfd* fds, unsigned long count, int timeoutMs) {
  WinPollFd one[8];
  if (count > 8) {
    errno = EINVAL;
    return -1;
  }
  for (unsigned long i = 0; i < count; ++i) {
    one[i].fd = static_cast<UINT_PTR>(fds[i].fd);
    one[i].events = fds[i].events;
    one[i].revents = 0;
  }
  const int r = WSAPoll(one, count, timeoutMs);
  if (r < 0) {
    errno = EIO;
    return -1;
  }
  for (unsigned long i = 0; i < count; ++i) fds[i].revents = one[i].revents;
  return r;
}

namespace {
int gbkConverter;  // its address is the one handle there is
}

iconv_t iconv_open(const char* to, const char* from) {
  if (std::strcmp(to, "UTF-8") != 0 || std::strcmp(from, "GBK") != 0) {
    errno = EINVAL;
    return reinterpret_cast<iconv_t>(-1);
  }
  return &gbkConverter;
}

int iconv_close(iconv_t) { return 0; }

size_t iconv(iconv_t, char** in, size_t* inLeft, char** out, size_t* outLeft) {
  if (in == nullptr || *in == nullptr) return 0;  // no shift state to reset
  while (*inLeft > 0) {
    const unsigned char lead = static_cast<unsigned char>(**in);
    size_t take = lead < 0x80 ? 1 : 2;
    if (lead == 0x80 || lead == 0xFF) {
      errno = EILSEQ;
      return static_cast<size_t>(-1);
    }
    if (take > *inLeft) {
      errno = EINVAL;  // a character cut at the end
      return static_cast<size_t>(-1);
    }
    wchar_t wide[2];
    const int n = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, *in, static_cast<int>(take), wide, 2);
    if (n <= 0) {
      errno = EILSEQ;
      return static_cast<size_t>(-1);
    }
    char utf8[8];
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide, n, utf8, sizeof utf8, nullptr, nullptr);
    if (m <= 0) {
      errno = EILSEQ;
      return static_cast<size_t>(-1);
    }
    if (static_cast<size_t>(m) > *outLeft) {
      errno = E2BIG;
      return static_cast<size_t>(-1);
    }
    std::memcpy(*out, utf8, static_cast<size_t>(m));
    *out += m;
    *outLeft -= static_cast<size_t>(m);
    *in += take;
    *inLeft -= take;
  }
  return 0;
}

bool LineClientReady(std::string* why) { return plenkor::LibpqLoaded(why); }
