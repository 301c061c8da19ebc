#include "camera/picture_buffer.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace camera {

DataBuffer::DataBuffer(const std::string& path) {
  FILE* file = plat::OpenFile(path, "rb");
  if (!file) return;
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  if (length > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
    try {
      data_.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
      data_.clear();
    }
    // A short read would compare a part of the reference: keep nothing.
    if (!data_.empty() && std::fread(data_.data(), 1, data_.size(), file) != data_.size())
      data_.clear();
  }
  std::fclose(file);
}

DataBuffer::DataBuffer(const void* bytes, size_t count) {
  if (!bytes || count == 0) return;
  try {
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    data_.assign(b, b + count);
  } catch (const std::bad_alloc&) {
    data_.clear();
  }
}

DataBuffer::~DataBuffer() = default;

bool SameContent(const DataBuffer& a, const DataBuffer& b) {
  return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

uint16_t HexToValue(const char* text, size_t length) {
  char digits[4] = {'0', '0', '0', '0'};
  if (length >= 4)
    std::memcpy(digits, text, 4);
  else
    std::memcpy(digits + 4 - length, text, length);
  unsigned value = 0;
  for (char c : digits) {
    int upper = (c >= 'a' && c <= 'z') ? c - 32 : static_cast<unsigned char>(c);
    bool letter = upper >= 'A' && upper <= 'Z';
    value = value * 16 + static_cast<unsigned>(letter ? upper - 55 : upper - 48);
  }
  return static_cast<uint16_t>(value);
}

HexImageBuffer::HexImageBuffer(const char* reply, size_t length) : DataBuffer(reply, length) {
  try {
    hexText_.reserve(length);
  } catch (const std::bad_alloc&) {
    return;  // the raw reply stays
  }
  if (ExtractQuoted()) DecodeHex();
}

HexImageBuffer::~HexImageBuffer() = default;

bool HexImageBuffer::ExtractQuoted() {
  const char* at = reinterpret_cast<const char*>(data_.data());
  const char* end = at + data_.size();
  while (at < end) {
    const char* open = static_cast<const char*>(std::memchr(at, '"', static_cast<size_t>(end - at)));
    if (!open) break;
    const char* close =
        static_cast<const char*>(std::memchr(open + 1, '"', static_cast<size_t>(end - open - 1)));
    // Cut off inside a run: no part of the picture is taken.
    if (!close) {
      hexText_.clear();
      return false;
    }
    hexText_.append(open + 1, close);
    at = close + 1;
  }
  return !hexText_.empty();
}

void HexImageBuffer::DecodeHex() {
  // An odd digit at the end is decoded alone (as "0D"); nothing relies on
  // that byte, and no byte from outside the text is read.
  const size_t count = (hexText_.size() + 1) / 2;
  data_.assign(count, 0);
  for (size_t i = 0; i < hexText_.size(); i += 2) {
    size_t n = i + 1 < hexText_.size() ? 2 : 1;
    data_[i / 2] = static_cast<uint8_t>(HexToValue(hexText_.data() + i, n) & 0xFF);
  }
}

bool HexImageBuffer::SaveJpeg(const std::string& path) const {
  const size_t n = data_.size();
  const bool markers = n >= 4 && data_[0] == 0xFF && data_[1] == 0xD8 && data_[n - 2] == 0xFF &&
                       data_[n - 1] == 0xD9;
  // A refused picture leaves nothing at `path` that could pass for it.
  if (!markers) {
    plat::RemoveFile(path);
    return false;
  }
  FILE* file = plat::OpenFile(path, "wb");
  if (!file) return false;
  bool written = std::fwrite(data_.data(), 1, n, file) == n;
  // A full disk shows only when the buffered bytes go out.
  if (std::fclose(file) != 0) written = false;
  if (!written) plat::RemoveFile(path);
  return written;
}

}  // namespace camera
