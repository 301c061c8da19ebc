// The handset's file system over its own AT commands: the operations, each
// one retried command transaction on the controller port (the caller has
// switched the fixture's path to the handset), and CHandsetDir, the parsed
// listing of one folder. Names and paths are UCS2 hex (ucs2_hex.h); a path on
// a drive is the drive's listed name followed directly by the folder's.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

namespace transport {

// Every operation runs AtCommandRetry (five attempts 200 ms apart, each with
// `timeoutMs`) into the caller's reply area of `replySize` bytes and returns
// the last attempt's outcome. A name or path that holds a double quote, CR,
// LF or NUL would end or split the command: it is not sent, AT_SENDFAIL.
int HsSetUcs2(char* reply, size_t replySize, unsigned int timeoutMs);          // AT+CSCS="UCS2"
int HsFileAccessBegin(char* reply, size_t replySize, unsigned int timeoutMs);  // AT+ESUO=3
int HsFileAccessEnd(char* reply, size_t replySize, unsigned int timeoutMs);    // AT+ESUO=4
int HsListRoot(char* reply, size_t replySize, unsigned int timeoutMs);         // AT+EFSL
int HsListFolder(const std::string& path, char* reply, size_t replySize, unsigned int timeoutMs);
// Relative to the folder last entered.
int HsFolderCreate(const std::string& path, char* reply, size_t replySize, unsigned int timeoutMs);
int HsFolderRemove(const std::string& path, char* reply, size_t replySize, unsigned int timeoutMs);
int HsFolderEnter(const std::string& path, char* reply, size_t replySize, unsigned int timeoutMs);
// A bare file name in the folder last entered. The file's bytes come back as
// hexadecimal digit pairs inside double-quoted runs.
int HsFileRead(const std::string& name, char* reply, size_t replySize, unsigned int timeoutMs);
int HsFileDelete(const std::string& name, char* reply, size_t replySize, unsigned int timeoutMs);
// AT+EFS= and the letter's code, C to G in either case; any other letter has
// no code and is not sent: AT_SENDFAIL.
int HsDriveSpace(char driveLetter, char* reply, size_t replySize, unsigned int timeoutMs);

// 67 ("C") to 71 ("G") for the letter in either case; 0 for any other.
int DriveSpaceCode(char driveLetter);
// The number after the first ": " of a drive space reply (blanks skipped,
// digits up to the first other character), when the reply holds both ": "
// and CR LF; otherwise 0. Saturates instead of overflowing.
long long DriveSpaceValue(const char* reply);

// A listing cut short by its reply area ends inside a line that could read
// as an entry of its own: cuts `listing` after its last LF. True when
// something was cut.
bool DropUnfinishedLine(std::string& listing);

using NameSet = std::set<std::string>;      // ordered byte by byte
using SizeMap = std::map<std::string, int>;

// One folder's listing ("AT+EFSL" reply), sorted into photo folders, picture
// files with their sizes, music files and other entries. Each LF-ended line
// is split at blanks; token 2 is the name when it holds a double quote, tokens
// 3 and 4 the size and attribute (16 a folder, 32 a file), each without its
// punctuation; a token that is missing or no number keeps the previous line's
// value. "." and ".." and nameless entries are never taken.
class CHandsetDir {
 public:
  explicit CHandsetDir(const std::string& listing);

  // False with `out` untouched when nothing of the kind was found; else
  // true and `out` a copy (nothing copied when `out` is the object's own).
  bool GetPhotoFolders(NameSet& out) const;
  bool GetImageFiles(NameSet& out) const;
  bool GetImageSizes(SizeMap& out) const;
  bool GetOtherEntries(NameSet& out) const;
  bool HasMusic() const { return !musicFiles_.empty(); }
  // A file with an extension that is not music (a picture included).
  bool HasForeignFile() const { return foreignFile_; }
  const std::string& ListingText() const { return listing_; }

 protected:
  // The reference sets, in UCS2 hex.
  NameSet musicExtensions_;
  NameSet imageExtensions_;
  NameSet photoFolderNames_;
  // What the listing held.
  NameSet otherEntries_;
  NameSet photoFolders_;
  NameSet imageFiles_;
  NameSet musicFiles_;
  SizeMap imageSizes_;
  std::string listing_;
  bool foreignFile_ = false;

 private:
  CHandsetDir() = default;  // the reference sets, before any listing
  void Parse();
  void TakeEntry(const std::string& name, int size, int attribute);
};

}  // namespace transport
