// The UCS2 hexadecimal form in which the handset's file commands take and
// give names (every UTF-16 unit as four uppercase hexadecimal digits, after
// AT+CSCS="UCS2"), the two text helpers of the listing parser, and the name
// tables by which picture files, music files and photo folders are known.
#pragma once

#include <array>
#include <string>

namespace transport {

// Replaces `text` by the UCS2 hex form of its text in the ANSI code page
// (GBK on the station), the whole text, whatever its length. False, and
// `text` unchanged, when it is empty or the system cannot convert it.
bool ToUcs2Hex(std::string& text);

// The tail of a UCS2 hex name from its last "002E" (a dot), "002E"
// included; false when the name is empty or has no "002E".
bool Ucs2HexExtension(const std::string& name, std::string& out);

// Drops every punctuation character (printable ASCII other than letters,
// digits and the space) up to the end or the first NUL, which ends the text.
std::string& StripPunct(std::string& text);

// GBK texts; their UCS2 hex forms come from ToUcs2Hex.
extern const std::array<const char*, 6> kImageExtensions;  // ".jpg" ... ".Jpeg"
extern const std::array<const char*, 3> kMusicExtensions;  // ".mp3", ".MP3", ".Mp3"
extern const std::array<const char*, 11> kPhotoFolders;    // "Images" ... "我的照片"
// The Chinese photo folders already in hex form, so that they are known
// whatever the system's code page makes of the GBK texts above.
extern const std::array<const char*, 3> kPhotoFolderHexNames;

}  // namespace transport
