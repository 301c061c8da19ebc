// A private folder for targets that must go through real files; removed when
// the run ends normally, so short runs in the test command leave nothing in /tmp.
#ifndef ZV_FUZZ_SCRATCH_FOLDER_H
#define ZV_FUZZ_SCRATCH_FOLDER_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& ScratchFolder(const char* tag) {
  static const std::string folder = [tag] {
    std::string name = std::string("/tmp/zv-fuzz-") + tag + "-XXXXXX";
    if (!mkdtemp(&name[0])) std::abort();
    return name;
  }();
  static const bool removed = std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }) == 0;
  (void)removed;
  return folder;
}

#endif
