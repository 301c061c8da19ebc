#include "host/host_directory.h"

#include <cstring>

#include "platform/platform.h"

namespace host {
namespace {
constexpr DWORD kPathRoom = 260;  // the system's classic path limit
}  // namespace

bool GetHostDirectory(std::string& directory) {
  char path[kPathRoom + 1] = {0};
  DWORD length = plat::GetModuleFileNameA(nullptr, path, kPathRoom);
  if (length == 0 || length >= kPathRoom) return false;
  const char* cut = std::strrchr(path, '\\');
  if (!cut) return false;
  directory.assign(path, static_cast<size_t>(cut - path));
  return true;
}

}  // namespace host
