// Picture buffers: the bytes of a file or of memory, the decoding of a
// handset's file-read reply (hexadecimal digit pairs inside double-quoted
// runs) back into the picture's bytes, the check that they form a whole JPEG
// stream before they are stored, and the byte-for-byte comparison with a
// reference picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/zv_station.h"

namespace camera {

// The camera items' picture reply buffer: the size of the command
// transaction's own receive area.
constexpr size_t kPictureReplySize = ZV_REPLY_AREA_SIZE;

class DataBuffer {
 public:
  // The whole file, read in one go; empty (size 0) when it cannot be opened
  // or read. The file is closed at once: nothing holds it while the item
  // works (the station may replace or delete it between items).
  explicit DataBuffer(const std::string& path);
  // A copy of `count` bytes.
  DataBuffer(const void* bytes, size_t count);
  virtual ~DataBuffer();
  DataBuffer(const DataBuffer&) = delete;
  DataBuffer& operator=(const DataBuffer&) = delete;

  const uint8_t* data() const { return data_.data(); }
  int size() const { return static_cast<int>(data_.size()); }

 protected:
  DataBuffer() = default;
  std::vector<uint8_t> data_;
};

// True when both hold the same number of bytes and the bytes agree; two
// empty buffers are the same.
bool SameContent(const DataBuffer& a, const DataBuffer& b);

// A handset's file-read reply turned into the file's bytes. Built from the
// first `length` bytes of the reply (zero bytes after its terminator are
// copied too and hold no quotes): every double-quoted run, in order, is
// joined into the hexadecimal text, which is decoded two digits per byte.
// When the reply holds no quoted text, or ends inside a quoted run, the
// buffer keeps the raw reply instead, which no marker check accepts.
class HexImageBuffer : public DataBuffer {
 public:
  HexImageBuffer(const char* reply, size_t length);
  ~HexImageBuffer() override;

  const std::string& hexText() const { return hexText_; }
  int hexLength() const { return static_cast<int>(hexText_.size()); }

  // Stores the decoded picture at `path` (replacing an existing file) when
  // it begins with FF D8 and ends with FF D9, the JPEG stream's start and end
  // markers. True only when every byte was written and the file closed
  // without error; otherwise no file is left at `path`.
  bool SaveJpeg(const std::string& path) const;

 private:
  bool ExtractQuoted();
  void DecodeHex();

  std::string hexText_;
};

// The value of up to four hexadecimal digits (fewer are right-aligned in
// '0's): letters count as their upper-case code minus 55, anything else as
// its code minus 48, so non-digits decode without complaint, as the handset's
// own tool does.
uint16_t HexToValue(const char* text, size_t length);

}  // namespace camera
