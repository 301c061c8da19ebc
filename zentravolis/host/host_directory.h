// The folder of the station's own program: the device ID files and the
// camera items' pictures are kept beside it, wherever the station was started.
#pragma once

#include <string>

namespace host {

// The directory of the host process's executable (not of this library),
// without a trailing backslash. False, with `directory` untouched, when the
// system gives no path, a path without a backslash, or one that did not fit
// the 260 characters asked for: a cut path would name some other folder.
bool GetHostDirectory(std::string& directory);

}  // namespace host
