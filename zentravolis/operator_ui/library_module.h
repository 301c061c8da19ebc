// Windows: the DLL's module handle, which its load hands to the library.
// The dialogs find their templates through it, from whichever thread makes
// them.
#pragma once

#ifdef _WIN32
#include <windows.h>

namespace operator_ui {

void SetLibraryModule(HMODULE module);

}  // namespace operator_ui
#endif
