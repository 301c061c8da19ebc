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
  // By characters: a folder's GBK name can hold a trail byte 0x5C.
  const std::string whole(path, length);
  const size_t cut = plat::GbkFindLast(whole, '\\');
  if (cut == std::string::npos) return false;
  directory = whole.substr(0, cut);
  return true;
}

}  // namespace host
