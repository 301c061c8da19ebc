// Item parameter blocks through the host library, as the plug-in reads them:
// the first line of the input names the parameter, the rest is the block.
// Whatever the station hands over: the host library writes no more than its
// 260 bytes (the area is allocated to exactly that), and a value the
// plug-in takes fits its buffer with the terminator, or counts as missing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_library.h"
#include "plenkor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const std::string name = input.substr(0, cut);
  const std::string block = cut == std::string::npos ? "" : input.substr(cut + 1);

  char* value = static_cast<char*>(std::malloc(PLENKOR_MAX_VALUE));
  std::memset(value, 0, PLENKOR_MAX_VALUE);
  CXMLClass xml;
  const bool found = xml.GetTreeListParam(block.c_str(), name.c_str(), value, 0) == 0;
  if (found && std::memchr(value, '\0', PLENKOR_MAX_VALUE) == nullptr) std::abort();
  std::free(value);

  char small[host::kParamBufferSize];
  std::memset(small, 'x', sizeof small);
  if (host::FetchParam(block.c_str(), name.c_str(), small, sizeof small)) {
    if (!found || std::memchr(small, '\0', sizeof small) == nullptr) std::abort();
  }
  if (host::HasParam(block.c_str(), name.c_str()) != found) std::abort();
  return 0;
}
