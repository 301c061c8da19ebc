// Character sets through iconv. Opening a descriptor reads the conversion's
// tables from disk, far more than converting a character costs, so each
// set keeps its two open; a descriptor is not for two threads at once.
#include <iconv.h>

#include <mutex>

#include "text_internal.h"
#include "zv_text.h"

namespace zvtext {
namespace {

const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);

// One character through `cd`, from its initial state; false when the
// character has no mapping or was not taken whole.
bool Convert(iconv_t cd, const char* in, size_t inLen, char* out, size_t room, size_t& made) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* inPtr = const_cast<char*>(in);  // iconv's interface; the text is not changed
  char* outPtr = out;
  size_t outLeft = room;
  if (iconv(cd, &inPtr, &inLen, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLen != 0) return false;
  // A stateful set shifts back to its initial state at the end.
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  made = room - outLeft;
  return true;
}

}  // namespace

struct Charset::System {
  explicit System(const std::string& name)
      : decode(iconv_open("UTF-32LE", name.c_str())), encode(iconv_open(name.c_str(), "UTF-32LE")) {}
  ~System() {
    if (decode != kClosed) iconv_close(decode);
    if (encode != kClosed) iconv_close(encode);
  }
  iconv_t decode, encode;
  std::mutex mu;
};

Charset::Charset(const std::string& name) {
  if (!detail::IsUtf8Name(name)) system_ = std::make_unique<System>(name);
}

Charset::~Charset() = default;

bool Charset::ok() const { return !system_ || (system_->decode != kClosed && system_->encode != kClosed); }

bool Charset::Decode(const char* bytes, size_t n, char32_t& c) const {
  if (!system_) return detail::DecodeOneUtf8(bytes, n, c);
  if (!ok()) return false;
  unsigned char out[8];
  size_t made = 0;
  std::lock_guard<std::mutex> lock(system_->mu);
  if (!Convert(system_->decode, bytes, n, reinterpret_cast<char*>(out), sizeof out, made) || made != 4)
    return false;
  c = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24);
  return true;
}

bool Charset::Encode(char32_t c, std::string& bytes) const {
  if (!system_) return detail::EncodeOneUtf8(c, bytes);
  if (!ok()) return false;
  const unsigned char in[4] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                               static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 24)};
  char out[16];
  size_t made = 0;
  std::lock_guard<std::mutex> lock(system_->mu);
  if (!Convert(system_->encode, reinterpret_cast<const char*>(in), 4, out, sizeof out, made)) return false;
  bytes.assign(out, made);
  return true;
}

}  // namespace zvtext
