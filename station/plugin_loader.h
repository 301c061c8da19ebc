// Loads the plug-in at run time, as a test station does, and resolves its
// exports by name.
#pragma once

#include <string>

namespace zvstation {

class PluginLibrary {
 public:
  explicit PluginLibrary(const std::string& path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  void* Symbol(const char* name) const;
  // A symbol of a library the plug-in depends on and has loaded (the host
  // library), so that the station talks to the very copy the plug-in uses.
  void* DependencySymbol(const char* library, const char* name) const;
  template <typename Fn>
  Fn Get(const char* name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace zvstation
