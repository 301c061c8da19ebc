// Windows: libpq.dll is loaded when the station first names a line
// database, from Plenkor.dll's own folder only, so that Plenkor.dll loads
// and keeps results in the station's file on a station without it.
#ifndef PLENKOR_LIBPQ_RUNTIME_H
#define PLENKOR_LIBPQ_RUNTIME_H

#include <string>

namespace plenkor {

// True once libpq.dll and every call the forwarder makes are there; else
// false with the reason, every time.
bool LibpqLoaded(std::string* why);

}  // namespace plenkor

#endif
