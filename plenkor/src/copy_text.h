// PostgreSQL's COPY text form of one value: a backslash, tab, line feed or
// carriage return inside it is written as its escape.
#ifndef PLENKOR_COPY_TEXT_H
#define PLENKOR_COPY_TEXT_H

#include <cstddef>
#include <string>

namespace plenkor {

inline void AppendCopyField(const char* text, std::size_t bytes, std::string& copy) {
  for (std::size_t i = 0; i < bytes; ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': copy += "\\\\"; break;
      case '\t': copy += "\\t"; break;
      case '\n': copy += "\\n"; break;
      case '\r': copy += "\\r"; break;
      default: copy += c;
    }
  }
}

}  // namespace plenkor

#endif
