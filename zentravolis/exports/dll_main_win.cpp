// The DLL's load and unload. The module handle of the load is what the
// operator dialogs make their windows from (the DLL's own templates). Static
// tables are built by the C++ start-up before this runs; nothing is written
// to disk here.
#include <windows.h>

#include "operator_ui/operator_ui.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) operator_ui::SetLibraryModule(instance);
  return TRUE;
}
