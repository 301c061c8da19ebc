#include "transport/ucs2_hex.h"

#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace transport {

const std::array<const char*, 6> kImageExtensions = {".jpg", ".JPG", ".Jpg",
                                                     ".jpeg", ".JPEG", ".Jpeg"};
const std::array<const char*, 3> kMusicExtensions = {".mp3", ".MP3", ".Mp3"};
// "PHOTOTS" is a folder name some handsets really use.
const std::array<const char*, 11> kPhotoFolders = {
    "Images", "IMAGES", "Image",    "IMAGE", "Photos",  "PHOTOTS",
    "Photo",  "PHOTOS", "我的相册", "相册",  "我的照片"};
const std::array<const char*, 3> kPhotoFolderHexNames = {"76F8518C", "6211768471677247",
                                                         "6211768476F8518C"};

bool ToUcs2Hex(std::string& text) {
  // A NUL ends the text, as it does for every C text the station hands over.
  const size_t bytes = std::strlen(text.c_str());
  if (bytes == 0 || bytes > 0x7fffffff) return false;
  const int length = static_cast<int>(bytes);
  // Sized by the conversion itself, so no text is too long for its buffer.
  int units = plat::MultiByteToWideChar(CP_ACP, 0, text.c_str(), length, nullptr, 0);
  if (units <= 0) return false;
  std::vector<WCHAR> wide(static_cast<size_t>(units));
  units = plat::MultiByteToWideChar(CP_ACP, 0, text.c_str(), length, wide.data(), units);
  if (units <= 0) return false;

  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(static_cast<size_t>(units) * 4);
  for (int i = 0; i < units; ++i) {
    unsigned int unit = static_cast<unsigned int>(wide[static_cast<size_t>(i)]) & 0xFFFFu;
    for (int shift = 12; shift >= 0; shift -= 4) hex += kDigits[(unit >> shift) & 0xFu];
  }
  text = std::move(hex);
  return true;
}

bool Ucs2HexExtension(const std::string& name, std::string& out) {
  size_t dot = name.rfind("002E");
  if (dot == std::string::npos) return false;
  out = name.substr(dot);
  return true;
}

std::string& StripPunct(std::string& text) {
  // The "C" locale's test, spelled out: the station's locale must not change
  // which characters of a listing are kept.
  auto punct = [](unsigned char c) {
    return c > 0x20 && c < 0x7F && !(c >= '0' && c <= '9') && !(c >= 'A' && c <= 'Z') &&
           !(c >= 'a' && c <= 'z');
  };
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (c == '\0') break;
    if (!punct(static_cast<unsigned char>(c))) kept += c;
  }
  text = std::move(kept);
  return text;
}

}  // namespace transport
