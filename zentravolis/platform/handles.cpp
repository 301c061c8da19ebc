#include <mutex>
#include <unordered_set>

#include "own_handle.h"
#include "platform.h"

namespace plat {
namespace detail {
namespace {

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
std::unordered_set<const OwnHandle*>& Registry() {
  static std::unordered_set<const OwnHandle*> r;
  return r;
}
// In the static TLS block on Linux: the station loads the plug-in with
// dlopen, and a dynamic TLS block of a loaded library is where the leak
// checker's exit scan was seen to crash.
#if defined(__linux__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local DWORD lastError = 0;

}  // namespace

OwnHandle::OwnHandle(HandleKind kind) : kind_(kind) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().insert(this);
}

OwnHandle::~OwnHandle() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().erase(this);
}

OwnHandle* FindOwn(HANDLE h) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(static_cast<const OwnHandle*>(h));
  return it == Registry().end() ? nullptr : const_cast<OwnHandle*>(*it);
}

void SetLastErr(DWORD e) { lastError = e; }

}  // namespace detail

#ifndef _WIN32
DWORD GetLastError() { return detail::lastError; }
#else
DWORD GetLastError() {
  // Our own handles report through the layer; native calls through Windows.
  return detail::lastError ? detail::lastError : ::GetLastError();
}
#endif

}  // namespace plat
