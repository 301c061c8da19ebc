// The listing parser behind CHandsetDir.
#include <climits>

#include "transport/handset_files.h"
#include "transport/ucs2_hex.h"

namespace transport {
namespace {

const char kSelf[] = "002E";      // "."
const char kParent[] = "002E002E";  // ".."
constexpr int kFolder = 16;
constexpr int kFile = 32;
constexpr size_t kTokensRead = 4;

bool Blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The token's leading digits once its punctuation is gone; false when it
// starts with none. A size beyond int saturates.
bool ReadNumber(std::string token, int& value) {
  StripPunct(token);
  if (token.empty() || token[0] < '0' || token[0] > '9') return false;
  long long n = 0;
  for (size_t i = 0; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i)
    n = n > INT_MAX ? n : n * 10 + (token[i] - '0');
  value = n > INT_MAX ? INT_MAX : static_cast<int>(n);
  return true;
}

template <typename Table>
void Fill(NameSet& set, const Table& table) {
  for (const char* entry : table) set.insert(entry);
}

// Each member by its UCS2 hex form; a member the system cannot convert is
// left out rather than kept in a form no listing holds.
NameSet ToHex(const NameSet& texts) {
  NameSet hex;
  for (std::string text : texts)
    if (ToUcs2Hex(text)) hex.insert(text);
  return hex;
}

template <typename Container>
bool CopyOut(const Container& own, Container& out) {
  if (own.empty()) return false;
  if (&out != &own) out = own;
  return true;
}

}  // namespace

CHandsetDir::CHandsetDir(const std::string& listing) : listing_(listing) {
  // The tables never change: each listing of a handset's folders takes a
  // copy of their hex forms, converted once.
  static const CHandsetDir reference = [] {
    CHandsetDir made;
    Fill(made.musicExtensions_, kMusicExtensions);
    Fill(made.imageExtensions_, kImageExtensions);
    Fill(made.photoFolderNames_, kPhotoFolders);
    made.photoFolderNames_ = ToHex(made.photoFolderNames_);
    Fill(made.photoFolderNames_, kPhotoFolderHexNames);
    made.imageExtensions_ = ToHex(made.imageExtensions_);
    made.musicExtensions_ = ToHex(made.musicExtensions_);
    return made;
  }();
  musicExtensions_ = reference.musicExtensions_;
  imageExtensions_ = reference.imageExtensions_;
  photoFolderNames_ = reference.photoFolderNames_;
  Parse();
}

void CHandsetDir::Parse() {
  // Carried from line to line: a line that lacks a token repeats the
  // previous entry's value, which changes nothing for a closing "OK".
  std::string name;
  int size = 0;
  int attribute = 0;
  const std::string& text = listing_;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t pos = start;
    // Only the first four tokens are looked at, however many the line has.
    for (size_t token = 1; token <= kTokensRead; ++token) {
      while (pos < end && Blank(text[pos])) ++pos;
      if (pos >= end) break;
      size_t tokenEnd = pos;
      while (tokenEnd < end && !Blank(text[tokenEnd])) ++tokenEnd;
      std::string t = text.substr(pos, tokenEnd - pos);
      pos = tokenEnd;
      if (token == 2 && t.find('"') != std::string::npos) name = StripPunct(t);
      if (token == 3) ReadNumber(t, size);
      if (token == 4) ReadNumber(t, attribute);
    }
    TakeEntry(name, size, attribute);
    start = end + 1;
  }
}

void CHandsetDir::TakeEntry(const std::string& name, int size, int attribute) {
  // A name of nothing but punctuation leaves nothing to enter or read.
  if (name.empty() || name == kSelf || name == kParent) return;
  if (attribute == kFolder) {
    (photoFolderNames_.count(name) ? photoFolders_ : otherEntries_).insert(name);
    return;
  }
  if (attribute != kFile) {
    otherEntries_.insert(name);
    return;
  }
  std::string extension;
  if (size == 0 || !Ucs2HexExtension(name, extension)) return;
  if (imageExtensions_.count(extension)) {
    imageFiles_.insert(name);
    imageSizes_[name] = size;
  }
  if (musicExtensions_.count(extension))
    musicFiles_.insert(name);
  else
    foreignFile_ = true;
}

bool CHandsetDir::GetPhotoFolders(NameSet& out) const { return CopyOut(photoFolders_, out); }
bool CHandsetDir::GetImageFiles(NameSet& out) const { return CopyOut(imageFiles_, out); }
bool CHandsetDir::GetImageSizes(SizeMap& out) const { return CopyOut(imageSizes_, out); }
bool CHandsetDir::GetOtherEntries(NameSet& out) const { return CopyOut(otherEntries_, out); }

}  // namespace transport
