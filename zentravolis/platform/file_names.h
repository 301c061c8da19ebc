// Whether a text from a device or the station's configuration may become
// part of a file path without deciding where the file goes.
#pragma once

#include <string>

namespace plat {

// A byte a file name cannot hold or that separates paths: \ / : * ? " < > |
// and control bytes. GBK trail bytes can equal '\\' or '|'; such names are
// refused too, which errs on the safe side.
bool HasPathCharacters(const std::string& text);

// One file name inside its folder: not empty, no path characters, not "."
// or "..", no trailing dot or blank (Windows drops them, so two names would
// meet), and not a Windows device name such as CON or COM1.
bool IsPlainFileName(const std::string& text);

}  // namespace plat
