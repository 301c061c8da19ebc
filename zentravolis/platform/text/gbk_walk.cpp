#include "zv_text.h"

namespace zvtext {

size_t GbkCharBytes(const char* text, size_t left) {
  if (left < 2) return left ? 1 : 0;
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  const unsigned char trail = static_cast<unsigned char>(text[1]);
  if (lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F) return 2;
  return 1;
}

size_t GbkFindLast(const std::string& text, char c) {
  size_t found = std::string::npos;
  for (size_t i = 0; i < text.size();) {
    const size_t n = GbkCharBytes(text.data() + i, text.size() - i);
    if (n == 1 && text[i] == c) found = i;
    i += n;
  }
  return found;
}

bool GbkIsBoundary(const std::string& text, size_t at) {
  if (at > text.size()) return false;
  size_t i = 0;
  while (i < at) i += GbkCharBytes(text.data() + i, text.size() - i);
  return i == at;
}

size_t GbkFit(const char* text, size_t length, size_t room) {
  size_t used = 0;
  while (used < length) {
    const size_t n = GbkCharBytes(text + used, length - used);
    if (used + n > room) break;
    used += n;
  }
  return used;
}

}  // namespace zvtext
