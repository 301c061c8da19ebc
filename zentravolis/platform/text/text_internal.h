// What the library's own files share.
#pragma once

#include <string>

namespace zvtext {
namespace detail {

std::string AsciiUpper(const std::string& text);
// "UTF-8" or "UTF8", in any case: a set the library converts itself.
bool IsUtf8Name(const std::string& name);
// One character's UTF-8 bytes to its code point, and back; false for
// anything but one well-formed character.
bool DecodeOneUtf8(const char* bytes, size_t n, char32_t& c);
bool EncodeOneUtf8(char32_t c, std::string& bytes);

}  // namespace detail
}  // namespace zvtext
