/*
 * Wraps the system's dynamic library calls behind one handle, opened in the constructor and
 * released in the destructor. A failed load leaves the handle null and the reason in error_, and
 * lookups then return null.
 */
#include "plugin_loader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zvstation {

PluginLibrary::PluginLibrary(const std::string& path) {
#ifdef _WIN32
  handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
  if (!handle_) error_ = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
#else
  // RTLD_NOW makes unresolved functions fail here instead of at a later call; RTLD_LOCAL keeps the
  // symbols out of the global scope, so lookups go through the handle.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) error_ = dlerror();
#endif
}

PluginLibrary::~PluginLibrary() {
  if (!handle_) return;
#ifdef _WIN32
  FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

void* PluginLibrary::Symbol(const char* name) const {
  if (!handle_) return nullptr;
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
  return dlsym(handle_, name);
#endif
}

}  // namespace zvstation

namespace zvstation {

void* PluginLibrary::DependencySymbol(const char* library, const char* name) const {
  if (!handle_) return nullptr;
#ifdef _WIN32
  // GetModuleHandleA adds no reference, so there is nothing to free here.
  HMODULE dep = GetModuleHandleA(library);
  return dep ? reinterpret_cast<void*>(GetProcAddress(dep, name)) : nullptr;
#else
  // dlsym on the plug-in's handle searches the plug-in, then the libraries
  // it was loaded with, in load order.
  (void)library;
  return dlsym(handle_, name);
#endif
}

}  // namespace zvstation
