// Code page to UTF-16 on Windows: the system's own conversion, so CP_ACP is
// whatever ANSI code page the station runs with (936 on a Chinese system).
#include "../own_handle.h"
#include "../platform.h"

namespace plat {

int MultiByteToWideChar(unsigned int codePage, DWORD flags, const char* text, int textBytes,
                        WCHAR* wide, int wideCount) {
  int n = ::MultiByteToWideChar(codePage, flags, text, textBytes, wide, wideCount);
  // The layer's GetLastError prefers its own last error: hand the system's on.
  detail::SetLastErr(n == 0 ? ::GetLastError() : 0);
  return n;
}

}  // namespace plat
