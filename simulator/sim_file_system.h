// The handset's file system as its firmware serves it over AT: drives,
// folders and files, a current folder, and the listing and read formats.
// Names are UTF-16 text here; on the line they travel in UCS2 hex (four
// hexadecimal digits per unit), which the helpers below convert.
//
// Paths: "E:\Music" or "E:Music" is absolute (a drive letter and a colon,
// then names separated by backslashes); anything else is relative to the
// current folder, which starts at the first drive's root.
//
// Reply formats (each line ends in CR LF):
//   listing of a folder   "+EFSL: \"NAME\", SIZE, ATTR" per entry, "." and ".."
//                         first except on a drive's root; ATTR 16 a folder
//                         (size 0), 32 a file
//   listing of the root   one such line per drive, named "X:\" (UCS2 hex
//                         0058003A005C), size 0, attribute 8
//   file read             "+EFSR: \"HEX\"" per run of up to 512 bytes, two
//                         uppercase digits per byte
#pragma once

#include <string>
#include <vector>

#include "sim_profile.h"

namespace zvsim {

std::string Ucs2Hex(const std::u16string& text);
// False for a text that is not whole groups of four hexadecimal digits.
bool FromUcs2Hex(const std::string& hex, std::u16string& text);
// False for bytes that are not UTF-8.
bool Utf8ToUtf16(const std::string& utf8, std::u16string& text);

class SimFileSystem {
 public:
  SimFileSystem() = default;
  // The profile's drives, folders and files; those it cannot place (a path
  // without a drive, a name under a file) are left out.
  explicit SimFileSystem(const Profile& profile);

  bool AddDrive(char letter, long long freeSpace);
  bool AddFolder(const std::u16string& path);  // parents made as needed
  bool AddFile(const std::u16string& path, std::string bytes, long long size);
  bool Exists(const std::u16string& path) const;
  bool IsFolder(const std::u16string& path) const;

  // The commands; false where the phone answers ERROR.
  bool ListRoot(std::string& lines) const;
  bool List(const std::u16string& path, std::string& lines) const;
  bool Enter(const std::u16string& path);
  bool CreateFolder(const std::u16string& path);  // the parent must exist
  bool RemoveFolder(const std::u16string& path);  // only an empty one
  bool Read(const std::u16string& name, std::string& lines) const;
  bool Delete(const std::u16string& name);
  bool FreeSpace(char letter, long long& space) const;

  std::u16string CurrentFolder() const;  // "X:\..." or empty without drives

 private:
  struct Node {
    std::u16string name;
    bool folder = true;
    std::string bytes;
    long long size = 0;
    std::vector<Node> children;  // in the order they were made
  };
  struct Drive {
    char letter;
    long long freeSpace;
    Node root;
  };
  struct Where {
    char drive = 0;
    std::vector<std::u16string> names;
  };

  bool Resolve(const std::u16string& path, Where& where) const;
  Drive* FindDrive(char letter);
  const Drive* FindDrive(char letter) const;
  Node* Find(const Where& where);
  const Node* Find(const Where& where) const;
  Node* MakeFolders(const Where& where, size_t count);

  std::vector<Drive> drives_;
  Where current_;
};

}  // namespace zvsim
