/*
 * Decides whether a text can be one file name inside a folder, by its characters, its ending and
 * the Windows device names.
 */
#include "platform/file_names.h"

#include <cctype>
#include <cstring>

#include "platform/platform.h"

namespace plat {
namespace {

bool IsDeviceName(const std::string& name) {
  // The device names hold also with an extension ("CON.txt").
  std::string stem = name.substr(0, name.find('.'));
  // The cast matters: GBK bytes can be negative as char, which toupper does not accept.
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* d : kDevices)
    if (stem == d) return true;
  // "COM1" matches, while "COM10" has five characters and passes.
  if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
      stem[3] >= '0' && stem[3] <= '9')
    return true;
  return false;
}

}  // namespace

bool HasPathCharacters(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = plat::GbkCharBytes(text.data() + i, text.size() - i);
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // The control test comes first and catches a zero byte, which strchr would match as its
    // terminator.
    if (n == 1 && (b < 0x20 || b == 0x7F || std::strchr("\\/:*?\"<>|", text[i]))) return true;
    i += n;
  }
  return false;
}

bool IsPlainFileName(const std::string& text) {
  if (text.empty() || HasPathCharacters(text)) return false;
  if (text == "." || text == "..") return false;
  // GBK trail bytes start at 0x40, so a last byte of dot or blank is a real one.
  if (text.back() == '.' || text.back() == ' ') return false;
  return !IsDeviceName(text);
}

}  // namespace plat
