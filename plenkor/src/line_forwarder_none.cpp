// Builds without libpq (the Windows DLL: Debian has no MinGW build of it)
// keep the results in the station's file only; the calls say so.
#include <cstring>

#include "line_forwarder.h"
#include "plenkor.h"

void plenkor::LineRowStored() noexcept {}

void plenkor::LineResultsPathChanged(const std::string&) noexcept {}

extern "C" int PlenkorSetLineDatabase(const char*) { return -1; }

extern "C" long long PlenkorLineStatus(char* state, int size) {
  static const char kText[] = "no line database in this build";
  if (state != nullptr && size > 0) {
    const size_t n = sizeof kText - 1 < static_cast<size_t>(size - 1)
                         ? sizeof kText - 1
                         : static_cast<size_t>(size - 1);
    std::memcpy(state, kText, n);
    state[n] = '\0';
  }
  return -1;
}

extern "C" long long PlenkorLineFlush(int) { return -1; }

extern "C" int PlenkorLineContact(int, char* state, int size) {
  PlenkorLineStatus(state, size);
  return -1;
}
