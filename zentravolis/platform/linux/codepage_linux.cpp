// Code page 936 (GBK) to UTF-16 on Linux, through iconv. The station's texts,
// the Chinese folder names among them, are GBK, as on the Chinese Windows the
// plug-in was made for, so the ANSI code page here is 936 whatever the
// process's locale says.
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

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

// The one converter of the process: opening one reads the conversion's
// tables and modules from disk, far more than a conversion costs, and the
// camera items convert every folder name. An iconv descriptor is not for two
// threads at once, so a conversion holds the lock.
class Decoder {
 public:
  Decoder() : cd_(iconv_open("UTF-16LE", "CP936")) {}
  ~Decoder() {
    if (ok()) iconv_close(cd_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Every unit of `text`; false when a byte starts no character and
  // `strict` asks for the conversion to fail on it.
  bool Run(const char* text, size_t bytes, bool strict, std::vector<WCHAR>& units) {
    std::lock_guard<std::mutex> lock(mu_);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // from the initial state, whatever the last one left
    char* in = const_cast<char*>(text);  // iconv's interface; the text is not changed
    size_t inLeft = bytes;
    char out[512];
    while (inLeft > 0) {
      char* outPtr = out;
      size_t outLeft = sizeof out;
      size_t r = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
      Take(out, static_cast<size_t>(outPtr - out), units);
      if (r != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // EILSEQ: a byte that starts no character; EINVAL: a lead byte cut off
      // by the end of the text.
      if (strict) return false;
      units.push_back(kDefaultChar);
      ++in;
      --inLeft;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return true;
  }

 private:
  static void Take(const char* bytes, size_t n, std::vector<WCHAR>& units) {
    for (size_t i = 0; i + 1 < n; i += 2)
      units.push_back(static_cast<WCHAR>(static_cast<unsigned char>(bytes[i]) |
                                         static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  iconv_t cd_;
  std::mutex mu_;
};

Decoder& SharedDecoder() {
  static Decoder decoder;
  return decoder;
}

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

  Decoder& decoder = SharedDecoder();
  if (!decoder.ok()) return Fail(ERROR_NOT_SUPPORTED);
  std::vector<WCHAR> units;
  if (!decoder.Run(text, bytes, (flags & kErrorOnInvalid) != 0, units))
    return Fail(kErrorNoUnicodeTranslation);
  if (units.size() > static_cast<size_t>(0x7fffffff)) return Fail(ERROR_INVALID_PARAMETER);
  const int count = static_cast<int>(units.size());
  if (wideCount == 0) return count;
  if (count > wideCount) return Fail(kErrorInsufficientBuffer);
  std::memcpy(wide, units.data(), units.size() * sizeof(WCHAR));
  return count;
}

}  // namespace plat
