// Linux only, for tests: where the GTK window module is loaded from.
#pragma once

#include <string>

namespace operator_ui {

// The module file to load instead of the one beside the plug-in; empty puts
// that back. Takes effect at the next load, that is before the first window.
void SetGtkModulePath(const std::string& path);

}  // namespace operator_ui
