// Whether a text from a device or the station's configuration may become
// part of a file path without deciding where the file goes.
#pragma once

#include <string>

namespace plat {

// A character a file name cannot hold or that separates paths: \ / : * ? "
// < > | and control bytes. The text is GBK and read by characters, so the
// trail byte of a Chinese character is never taken for '\\' or '|'.
bool HasPathCharacters(const std::string& text);

// One file name inside its folder: not empty, no path characters, not "."
// or "..", no trailing dot or blank (Windows drops them, so two names would
// meet), and not a Windows device name such as CON or COM1.
bool IsPlainFileName(const std::string& text);

}  // namespace plat
