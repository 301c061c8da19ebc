/*
 * Passes the bytes of serial handles to one callback, with the port number, the direction and the
 * path last set through RTS. Handles are entered on open and removed on close; bytes of others are
 * ignored. One mutex guards the handle map and the callback's context.
 */
#include "line_trace.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform.h"

namespace plat {
namespace {

struct Traced {
  int com = -1;
  int path = 1;  // a port opens with RTS held on: the controller
};

std::mutex mu;
std::map<HANDLE, Traced> handles;
std::atomic<LineTraceFn> traceFn{nullptr};
void* traceContext = nullptr;

}  // namespace

void SetLineTrace(LineTraceFn fn, void* context) {
  std::lock_guard<std::mutex> lock(mu);
  // Changed under the lock under which TraceBytes copies both, so a callback is not paired with
  // another's context.
  traceContext = context;
  traceFn = fn;
}

namespace detail {

void TraceOpened(HANDLE h, int com) {
  if (com < 0 || h == INVALID_HANDLE_VALUE || h == nullptr) return;
  std::lock_guard<std::mutex> lock(mu);
  handles[h] = Traced{com, 1};
}

void TraceClosed(HANDLE h) {
  std::lock_guard<std::mutex> lock(mu);
  handles.erase(h);
}

void TraceState(HANDLE h, const DCB* dcb) {
  if (!dcb) return;
  std::lock_guard<std::mutex> lock(mu);
  auto it = handles.find(h);
  if (it == handles.end()) return;
  // Other values, such as handshake, leave the path as it was.
  if (dcb->fRtsControl == RTS_CONTROL_ENABLE) it->second.path = 1;
  if (dcb->fRtsControl == RTS_CONTROL_DISABLE) it->second.path = 0;
}

void TraceBytes(HANDLE h, bool written, const void* bytes, DWORD n) {
  // Skips the lock while no trace is set.
  if (n == 0 || !traceFn.load()) return;
  LineTraceFn fn;
  void* context;
  Traced t;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = handles.find(h);
    if (it == handles.end()) return;
    t = it->second;
    fn = traceFn;
    context = traceContext;
  }
  // Called after the lock is released, so the callback may itself call SetLineTrace without a
  // deadlock.
  if (fn)
    fn(context, t.com, written ? 0 : 1, t.path, static_cast<const char*>(bytes), static_cast<int>(n),
       static_cast<unsigned int>(GetTickCount()));
}

}  // namespace detail
}  // namespace plat
