// Code page 936 (GBK) to UTF-16 on Linux, by the text library's decoder.
// The station's texts, the Chinese folder names among them, are GBK, as on
// the Chinese Windows the plug-in was made for, so the ANSI code page here
// is 936 whatever the process's locale says.
#include <cstring>
#include <string>

#include "../own_handle.h"
#include "../platform.h"

namespace plat {
namespace {

constexpr unsigned int kGbkCodePage = 936;
constexpr DWORD kPrecomposed = 0x1;        // MB_PRECOMPOSED: GBK has nothing to compose
constexpr DWORD kErrorOnInvalid = 0x8;     // MB_ERR_INVALID_CHARS
constexpr DWORD kErrorInsufficientBuffer = 122;
constexpr DWORD kErrorInvalidFlags = 1004;
constexpr DWORD kErrorNoUnicodeTranslation = 1113;
// What a byte that starts no GBK character becomes, as the system's own
// table-driven decoder gives the code page's default character.
constexpr WCHAR kDefaultChar = u'?';

int Fail(DWORD error) {
  detail::SetLastErr(error);
  return 0;
}

}  // namespace

int MultiByteToWideChar(unsigned int codePage, DWORD flags, const char* text, int textBytes,
                        WCHAR* wide, int wideCount) {
  if (codePage != CP_ACP && codePage != kGbkCodePage) return Fail(ERROR_INVALID_PARAMETER);
  if (flags & ~(kPrecomposed | kErrorOnInvalid)) return Fail(kErrorInvalidFlags);
  if (!text || textBytes == 0 || textBytes < -1 || wideCount < 0 || (wideCount > 0 && !wide))
    return Fail(ERROR_INVALID_PARAMETER);
  // -1: the text up to and with its terminator, which becomes a unit too.
  size_t bytes = textBytes == -1 ? std::strlen(text) + 1 : static_cast<size_t>(textBytes);

  std::u32string units;
  if (!zvtext::DecodeGbk(text, bytes, units, kDefaultChar) && (flags & kErrorOnInvalid))
    return Fail(kErrorNoUnicodeTranslation);
  if (units.size() > static_cast<size_t>(0x7fffffff)) return Fail(ERROR_INVALID_PARAMETER);
  const int count = static_cast<int>(units.size());
  if (wideCount == 0) return count;
  if (count > wideCount) return Fail(kErrorInsufficientBuffer);
  // GBK lies within the Basic Multilingual Plane: one unit a character.
  for (size_t i = 0; i < units.size(); ++i) wide[i] = static_cast<WCHAR>(units[i]);
  return count;
}

}  // namespace plat
