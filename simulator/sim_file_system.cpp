/*
 * Keeps a tree of folders and files per drive in memory and answers listings and reads as
 * ready-made reply text. Resolve turns a path into a drive letter and a list of names, Find walks
 * the tree along them, and MakeFolders walks it while creating what is absent; the public methods
 * combine these three. Nodes live by value in vectors, so a node pointer holds only until the tree
 * next changes. The current folder is therefore kept as names, and RemoveFolder resets it when its
 * folder goes.
 */
#include "sim_file_system.h"

#include <algorithm>

#include "zv_text.h"

namespace zvsim {
namespace {

const char kDigits[] = "0123456789ABCDEF";
constexpr int kFolderAttribute = 16;
constexpr int kFileAttribute = 32;
constexpr int kDriveAttribute = 8;  // a volume, as FAT marks it
constexpr size_t kReadRun = 512;

// Takes both letter cases, though kDigits writes only upper case; -1 marks a character that is no
// digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The 0 for anything but an ASCII letter doubles as "no drive" in the callers and in Where.
char UpperLetter(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char>(c - u'a' + 'A');
  if (c >= u'A' && c <= u'Z') return static_cast<char>(c);
  return 0;
}

// What FAT does not allow in a name, and the two names every folder has.
bool ValidName(const std::u16string& name) {
  // With the dot names refused, a path cannot climb to a parent. Refusing the colon also rejects
  // "1:\a", which Resolve would otherwise treat as relative.
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c < 0x20 || std::u16string(u"\"*?<>|/:\\").find(c) != std::u16string::npos) return false;
  return true;
}

// A file "a" of 5 bytes gives +EFSL: "0061", 5, 32.
std::string EntryLine(const std::u16string& name, long long size, int attribute) {
  return "+EFSL: \"" + Ucs2Hex(name) + "\", " + std::to_string(size) + ", " +
         std::to_string(attribute) + "\r\n";
}

}  // namespace

std::string Ucs2Hex(const std::u16string& text) {
  std::string hex;
  // The highest four bits go first, so "E" (0x45) becomes 0045.
  for (char16_t unit : text)
    for (int shift = 12; shift >= 0; shift -= 4) hex += kDigits[(unit >> shift) & 0xF];
  return hex;
}

bool FromUcs2Hex(const std::string& hex, std::u16string& text) {
  // Empty input passes and gives an empty text. On failure the caller's text is left as it was,
  // since the result is built apart.
  if (hex.size() % 4 != 0) return false;
  std::u16string out;
  for (size_t i = 0; i < hex.size(); i += 4) {
    unsigned unit = 0;
    for (size_t j = i; j < i + 4; ++j) {
      int v = HexValue(hex[j]);
      if (v < 0) return false;
      unit = unit << 4 | static_cast<unsigned>(v);
    }
    out += static_cast<char16_t>(unit);
  }
  text = out;
  return true;
}

bool Utf8ToUtf16(const std::string& utf8, std::u16string& text) {
  std::u32string points;
  if (!zvtext::DecodeUtf8(utf8, points)) return false;
  std::u16string out;
  for (char32_t cp : points) {
    // Code points beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
    // upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  text = out;
  return true;
}

SimFileSystem::SimFileSystem(const Profile& profile) {
  // Drives go in before files, so a listed drive keeps its stated free space; one known only from
  // a file's path is added below with 0. Files follow profile order, and the first to claim a path
  // wins.
  for (const DriveSpec& d : profile.drives) AddDrive(d.letter, d.freeSpace);
  for (const FileSpec& f : profile.files) {
    if (f.path.size() < 2 || f.path[1] != u':' || !UpperLetter(f.path[0])) continue;
    if (!FindDrive(UpperLetter(f.path[0]))) AddDrive(UpperLetter(f.path[0]), 0);
    if (f.folder)
      AddFolder(f.path);
    else
      AddFile(f.path, f.bytes, f.size);
  }
  if (!drives_.empty()) current_.drive = drives_.front().letter;
}

bool SimFileSystem::AddDrive(char letter, long long freeSpace) {
  char upper = UpperLetter(static_cast<char16_t>(static_cast<unsigned char>(letter)));
  // Letters are stored in upper case and are unique, so "e" is refused once "E" exists.
  if (!upper || FindDrive(upper)) return false;
  drives_.push_back({upper, freeSpace, Node()});
  if (!current_.drive) current_.drive = upper;
  return true;
}

bool SimFileSystem::AddFolder(const std::u16string& path) {
  Where where;
  // An existing folder counts as success, unlike in CreateFolder; a file anywhere along the path
  // makes it fail.
  return Resolve(path, where) && MakeFolders(where, where.names.size()) != nullptr;
}

bool SimFileSystem::AddFile(const std::u16string& path, std::string bytes, long long size) {
  Where where;
  // The root cannot be a file, and a name already taken by a file or a folder is not overwritten.
  if (!Resolve(path, where) || where.names.empty() || Find(where)) return false;
  Node* parent = MakeFolders(where, where.names.size() - 1);
  if (!parent) return false;
  Node file;
  file.name = where.names.back();
  file.folder = false;
  file.bytes = std::move(bytes);
  // The size may exceed the stored bytes, which lets a profile declare a large file without its
  // content; Read fills the gap. It is never below the real length.
  file.size = std::max<long long>(size, static_cast<long long>(file.bytes.size()));
  parent->children.push_back(std::move(file));
  return true;
}

bool SimFileSystem::Exists(const std::u16string& path) const {
  Where where;
  return Resolve(path, where) && Find(where);
}

bool SimFileSystem::IsFolder(const std::u16string& path) const {
  Where where;
  const Node* node = Resolve(path, where) ? Find(where) : nullptr;
  return node && node->folder;
}

bool SimFileSystem::ListRoot(std::string& lines) const {
  lines.clear();
  for (const Drive& d : drives_)
    lines += EntryLine(std::u16string(1, static_cast<char16_t>(d.letter)) + u":\\", 0,
                       kDriveAttribute);
  return true;
}

bool SimFileSystem::List(const std::u16string& path, std::string& lines) const {
  Where where;
  // An empty path resolves to the current folder, so it lists that one.
  const Node* node = Resolve(path, where) ? Find(where) : nullptr;
  if (!node || !node->folder) return false;
  lines.clear();
  if (!where.names.empty())
    lines += EntryLine(u".", 0, kFolderAttribute) + EntryLine(u"..", 0, kFolderAttribute);
  for (const Node& child : node->children)
    lines += EntryLine(child.name, child.folder ? 0 : child.size,
                       child.folder ? kFolderAttribute : kFileAttribute);
  return true;
}

bool SimFileSystem::Enter(const std::u16string& path) {
  Where where;
  const Node* node = Resolve(path, where) ? Find(where) : nullptr;
  if (!node || !node->folder) return false;
  // Only a folder that was just found is stored, so relative paths start from an existing place.
  current_ = where;
  return true;
}

bool SimFileSystem::CreateFolder(const std::u16string& path) {
  Where where;
  if (!Resolve(path, where) || where.names.empty() || Find(where)) return false;
  Where parentAt = where;
  parentAt.names.pop_back();
  // Only the direct parent is looked up and nothing is created on the way, so "E:\a\b" fails when
  // "a" is absent.
  Node* parent = Find(parentAt);
  if (!parent || !parent->folder) return false;
  Node folder;
  folder.name = where.names.back();
  parent->children.push_back(std::move(folder));
  return true;
}

bool SimFileSystem::RemoveFolder(const std::u16string& path) {
  Where where;
  // An empty name list means the drive's root, which cannot be removed and has no last name to
  // pop.
  if (!Resolve(path, where) || where.names.empty()) return false;
  const Node* node = Find(where);
  if (!node || !node->folder || !node->children.empty()) return false;
  Where parentAt = where;
  parentAt.names.pop_back();
  // The parent surely exists, as the node was just found through it. The erase below invalidates
  // that node pointer, so later steps use only the names in `where`.
  std::vector<Node>& siblings = Find(parentAt)->children;
  siblings.erase(std::find_if(siblings.begin(), siblings.end(),
                              [&](const Node& n) { return n.name == where.names.back(); }));
  // Standing in the removed folder leaves the phone at the drive's root.
  if (current_.drive == where.drive && current_.names.size() >= where.names.size() &&
      std::equal(where.names.begin(), where.names.end(), current_.names.begin()))
    current_.names.clear();
  return true;
}

bool SimFileSystem::Read(const std::u16string& name, std::string& lines) const {
  Where where;
  const Node* node = Resolve(name, where) ? Find(where) : nullptr;
  if (!node || node->folder) return false;
  std::string bytes = node->bytes;
  // Declared bytes beyond the stored content read as zeros; this works on a copy, so the file
  // itself stays as it was.
  if (static_cast<long long>(bytes.size()) < node->size)
    bytes.resize(static_cast<size_t>(node->size), '\0');
  lines.clear();
  // A file of 600 bytes gives two lines, of 512 and 88 bytes; an empty file gives no lines but
  // still succeeds.
  for (size_t at = 0; at < bytes.size(); at += kReadRun) {
    lines += "+EFSR: \"";
    for (size_t i = at; i < std::min(bytes.size(), at + kReadRun); ++i) {
      // Unsigned, so that a byte of 0x80 or more cannot give a negative index into kDigits.
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      lines += kDigits[b >> 4];
      lines += kDigits[b & 0xF];
    }
    lines += "\"\r\n";
  }
  return true;
}

bool SimFileSystem::Delete(const std::u16string& name) {
  Where where;
  const Node* node = Resolve(name, where) ? Find(where) : nullptr;
  // Refusing folders also rules out the root, so there is a last name to pop below.
  if (!node || node->folder) return false;
  Where parentAt = where;
  parentAt.names.pop_back();
  std::vector<Node>& siblings = Find(parentAt)->children;
  siblings.erase(std::find_if(siblings.begin(), siblings.end(),
                              [&](const Node& n) { return n.name == where.names.back(); }));
  return true;
}

bool SimFileSystem::FreeSpace(char letter, long long& space) const {
  const Drive* d = FindDrive(letter);
  if (!d) return false;
  space = d->freeSpace;
  return true;
}

std::u16string SimFileSystem::CurrentFolder() const {
  if (!current_.drive) return u"";
  std::u16string path(1, static_cast<char16_t>(current_.drive));
  path += u":\\";
  // The separator goes only between names: a root reads "E:\", a nested folder "E:\a\b".
  for (size_t i = 0; i < current_.names.size(); ++i)
    path += (i ? u"\\" : u"") + current_.names[i];
  return path;
}

bool SimFileSystem::Resolve(const std::u16string& path, Where& where) const {
  size_t i = 0;
  // Only a letter before the colon makes the path absolute. A leading backslash without a drive is
  // still relative to the current folder. On failure `where` may be partly filled, so callers use
  // it only after success.
  if (path.size() >= 2 && path[1] == u':' && UpperLetter(path[0])) {
    where = Where();
    where.drive = UpperLetter(path[0]);
    i = 2;
  } else {
    where = current_;
    if (!where.drive) return false;
  }
  size_t start = i;
  // Runs one step past the end so that the last name is closed too. Empty pieces are skipped, so
  // "E:\a\\b\" yields just "a" and "b". Names need not exist; only the drive is checked.
  for (; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != u'\\') continue;
    if (i > start) {
      std::u16string name = path.substr(start, i - start);
      if (!ValidName(name)) return false;
      where.names.push_back(name);
    }
    start = i + 1;
  }
  return FindDrive(where.drive) != nullptr;
}

SimFileSystem::Drive* SimFileSystem::FindDrive(char letter) {
  return const_cast<Drive*>(static_cast<const SimFileSystem*>(this)->FindDrive(letter));
}

const SimFileSystem::Drive* SimFileSystem::FindDrive(char letter) const {
  // A character that is no letter becomes 0 and matches nothing, since AddDrive never stores 0.
  char upper = UpperLetter(static_cast<char16_t>(static_cast<unsigned char>(letter)));
  for (const Drive& d : drives_)
    if (d.letter == upper) return &d;
  return nullptr;
}

SimFileSystem::Node* SimFileSystem::Find(const Where& where) {
  return const_cast<Node*>(static_cast<const SimFileSystem*>(this)->Find(where));
}

const SimFileSystem::Node* SimFileSystem::Find(const Where& where) const {
  const Drive* d = FindDrive(where.drive);
  if (!d) return nullptr;
  const Node* node = &d->root;
  // Names are compared exactly, so case matters here though not for drive letters. Without names
  // the result is the drive's root.
  for (const std::u16string& name : where.names) {
    if (!node->folder) return nullptr;
    auto it = std::find_if(node->children.begin(), node->children.end(),
                           [&](const Node& n) { return n.name == name; });
    if (it == node->children.end()) return nullptr;
    node = &*it;
  }
  return node;
}

// Walks the first `count` names, so AddFile can stop at the parent. A file in the way can only
// turn up before the first folder is created, as new folders are empty; a failed call therefore
// changes nothing.
SimFileSystem::Node* SimFileSystem::MakeFolders(const Where& where, size_t count) {
  Drive* d = FindDrive(where.drive);
  if (!d) return nullptr;
  Node* node = &d->root;
  for (size_t k = 0; k < count; ++k) {
    auto it = std::find_if(node->children.begin(), node->children.end(),
                           [&](const Node& n) { return n.name == where.names[k]; });
    if (it == node->children.end()) {
      Node folder;
      folder.name = where.names[k];
      node->children.push_back(std::move(folder));
      // Taken after the push, which may have moved the siblings in memory.
      node = &node->children.back();
    } else if (!it->folder) {
      return nullptr;
    } else {
      node = &*it;
    }
  }
  return node;
}

}  // namespace zvsim
