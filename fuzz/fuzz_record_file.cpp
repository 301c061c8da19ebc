// The error record file, whatever a crash, an editor or a disk left in it.
// Its lines never hold a line end nor end in a CR; saving what was loaded
// and loading it again gives the same lines; an empty file loads no line.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scratch_folder.h"
#include "dispatch/record_file.h"

namespace {

std::string Folder() { return ScratchFolder("record"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Folder() + "/SN";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  dispatch::CRecordFile first(path);
  if (!first.Exists() || !first.Load()) std::abort();
  if (size == 0 && !first.lines().empty()) std::abort();
  for (const std::string& line : first.lines())
    if (line.find('\n') != std::string::npos || (!line.empty() && line.back() == '\r'))
      std::abort();
  if (first.lines().empty()) return 0;

  if (!first.Save()) std::abort();
  dispatch::CRecordFile second(path);
  if (!second.Load() || second.lines() != first.lines()) std::abort();
  return 0;
}
