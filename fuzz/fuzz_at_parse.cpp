// AT_Parse strips a serial-number reply down to its value. Whatever the
// handset sends: the value fits the caller's area of strlen(reply) + 1 bytes
// (the area is allocated to exactly that, so a byte beyond it is caught),
// and it holds no line end, no quote and no blank at either end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exports/zentravolis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);  // cut at a NUL below
  const size_t length = std::strlen(reply.c_str());
  char* out = static_cast<char*>(std::malloc(length + 1));
  if (AT_Parse(reply.c_str(), out) != 0) std::abort();
  const std::string value(out);
  std::free(out);
  if (value.size() > length) std::abort();
  if (value.find_first_of("\r\n\"'") != std::string::npos) std::abort();
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  if (!value.empty() && (blank(value.front()) || blank(value.back()))) std::abort();
  return 0;
}
