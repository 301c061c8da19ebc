// In-memory serial lines: a real back end of the comm calls whose far end is
// a device object (a test's script or the simulator) instead of a cable.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "comm_port.h"
#include "platform.h"
#include "virtual_io.h"

namespace plat {

// Simulates a serial line in memory. RegisterMemPort puts a MemLine under a COM number, and
// OpenMemPort wraps it in a port handle; both ends share one Side, guarded by its mutex. Bytes
// given to Send wait under their due tick until a later read, count or purge calls Deliver, which
// needs the mutex held. Writes, settings and purges are recorded for inspection and then passed to
// the attached device once the mutex is released. Opening empties the input, so bytes sent before
// the open are lost.
struct MemLine::Side {
  mutable std::recursive_mutex mu;
  MemDevice* device = nullptr;
  bool open = false;
  std::string input;                                  // arrived, not yet read
  // Sorted by due tick, with equal ticks kept in sending order. A short delay can overtake: A sent
  // at 1000 with 50 ms is due at 1050, B sent at 1010 with 20 ms at 1030, so B is read first.
  std::multimap<uint64_t, std::string> arrivals;      // due tick -> bytes
  std::string written;
  std::vector<DWORD> purges;
  std::vector<DCB> states;
  DCB dcb = detail::DefaultDcb();
  bool rts = true;
  // The largest size_t, which amounts to no limit.
  size_t writeLimit = static_cast<size_t>(-1);

  // Moves every arrival that is due into the input queue.
  void Deliver() {
    uint64_t now = detail::NowMs64();
    // The earliest arrival is always in front, so the loop can stop at the first one that is not
    // yet due.
    while (!arrivals.empty() && arrivals.begin()->first <= now) {
      input += arrivals.begin()->second;
      arrivals.erase(arrivals.begin());
    }
  }
};

namespace {

// Holds a share of the line, so an open port keeps working after its number is unregistered or
// given to a new line.
class MemPortHandle final : public detail::CommPort {
 public:
  explicit MemPortHandle(std::shared_ptr<MemLine> line) : line_(std::move(line)), side_(line_->side()) {
    std::lock_guard<std::recursive_mutex> lock(side_->mu);
    side_->open = true;
    side_->input.clear();  // a freshly opened port starts with empty queues
    side_->arrivals.clear();
  }
  ~MemPortHandle() override {
    std::lock_guard<std::recursive_mutex> lock(side_->mu);
    // The records of writes, purges and settings stay, and can still be read after the port is
    // closed.
    side_->open = false;
  }

  BOOL GetState(DCB* dcb) override {
    if (!dcb) return FALSE;
    std::lock_guard<std::recursive_mutex> lock(side_->mu);
    *dcb = side_->dcb;
    return TRUE;
  }
  BOOL SetState(const DCB* dcb) override {
    if (!dcb) return FALSE;
    MemDevice* dev;
    {
      std::lock_guard<std::recursive_mutex> lock(side_->mu);
      side_->dcb = *dcb;
      side_->states.push_back(*dcb);
      // Control values other than these three leave the RTS state as it was.
      if (dcb->fRtsControl == RTS_CONTROL_DISABLE) side_->rts = false;
      if (dcb->fRtsControl == RTS_CONTROL_ENABLE || dcb->fRtsControl == RTS_CONTROL_HANDSHAKE)
        side_->rts = true;
      dev = side_->device;
    }
    // Called without the mutex, so the device can take its time, or wait for another thread that
    // uses the line, without blocking it.
    if (dev) dev->OnState(Line(), *dcb);
    return TRUE;
  }
  BOOL Purge(DWORD flags) override {
    MemDevice* dev;
    {
      std::lock_guard<std::recursive_mutex> lock(side_->mu);
      // Bytes already due but not yet moved count as received, so they must be delivered before
      // the clear or they would survive it. Arrivals due later are kept.
      side_->Deliver();
      if (flags & PURGE_RXCLEAR) side_->input.clear();
      side_->purges.push_back(flags);
      dev = side_->device;
    }
    if (dev) dev->OnPurge(Line(), flags);
    return TRUE;
  }
  // Functions other than the two RTS ones succeed without effect.
  BOOL Escape(DWORD func) override {
    std::lock_guard<std::recursive_mutex> lock(side_->mu);
    if (func == SETRTS) side_->rts = true;
    if (func == CLRRTS) side_->rts = false;
    return TRUE;
  }
  BOOL ModemStatus(DWORD* status) override {
    if (!status) return FALSE;
    *status = MS_CTS_ON | MS_DSR_ON;
    return TRUE;
  }

 protected:
  // Gives what is there, up to n bytes, and 0 when nothing has arrived; it does not wait.
  size_t ReadNow(void* buf, size_t n) override {
    std::lock_guard<std::recursive_mutex> lock(side_->mu);
    side_->Deliver();
    size_t k = std::min(n, side_->input.size());
    std::memcpy(buf, side_->input.data(), k);
    side_->input.erase(0, k);
    return k;
  }
  size_t WriteNow(const void* buf, size_t n) override {
    std::string bytes;
    MemDevice* dev;
    {
      std::lock_guard<std::recursive_mutex> lock(side_->mu);
      // With a limit of 10 and 8 bytes taken, a write of 5 accepts 2. The inner min keeps the
      // subtraction from wrapping to a huge number when the limit is lowered below what was
      // already taken.
      size_t k = std::min(n, side_->writeLimit - std::min(side_->writeLimit, takenThisCall_));
      takenThisCall_ += k;
      bytes.assign(static_cast<const char*>(buf), k);
      side_->written += bytes;
      dev = side_->device;
    }
    if (dev && !bytes.empty()) dev->OnWrite(Line(), bytes);
    return bytes.size();
  }
  size_t InputCount() override {
    std::lock_guard<std::recursive_mutex> lock(side_->mu);
    side_->Deliver();
    return side_->input.size();
  }
  // A wait of 0 becomes 1 ms, so that a caller polling in a loop still lets the clock move on.
  void WaitIo(DWORD ms, bool) override { Sleep(ms ? ms : 1); }
  void BeginWrite() override { takenThisCall_ = 0; }  // the limit counts per write call

 private:
  MemLine& Line() { return *line_; }
  std::shared_ptr<MemLine> line_;
  std::shared_ptr<MemLine::Side> side_;
  size_t takenThisCall_ = 0;
};

std::mutex registryMutex;
std::map<int, std::shared_ptr<MemLine>>& Lines() {
  static std::map<int, std::shared_ptr<MemLine>> m;
  return m;
}

}  // namespace

MemLine::MemLine() : side_(std::make_shared<Side>()) {}

// Even with no delay the bytes are queued as an arrival and reach the input at the next Deliver.
void MemLine::Send(const std::string& bytes, uint32_t delayMs) {
  std::lock_guard<std::recursive_mutex> lock(side_->mu);
  side_->arrivals.emplace(detail::NowMs64() + delayMs, bytes);
}
// The line does not own the device, which must stay alive while it is attached or being called.
// Null detaches it.
void MemLine::SetDevice(MemDevice* device) {
  std::lock_guard<std::recursive_mutex> lock(side_->mu);
  side_->device = device;
}
void MemLine::SetWriteLimit(size_t n) {
  std::lock_guard<std::recursive_mutex> lock(side_->mu);
  side_->writeLimit = n;
}
std::string MemLine::Written() const {
  std::lock_guard<std::recursive_mutex> lock(side_->mu);
  return side_->written;
}
void MemLine::ClearWritten() {
  std::lock_guard<std::recursive_mutex> lock(side_->mu);
  side_->written.clear();
}
std::vector<DWORD> MemLine::Purges() const {
  std::lock_guard<std::recursive_mutex> lock(side_->mu);
  return side_->purges;
}
std::vector<DCB> MemLine::States() const {
  std::lock_guard<std::recursive_mutex> lock(side_->mu);
  return side_->states;
}
DCB MemLine::State() const {
  std::lock_guard<std::recursive_mutex> lock(side_->mu);
  return side_->dcb;
}
bool MemLine::RtsOn() const {
  std::lock_guard<std::recursive_mutex> lock(side_->mu);
  return side_->rts;
}
bool MemLine::IsOpen() const {
  std::lock_guard<std::recursive_mutex> lock(side_->mu);
  return side_->open;
}
// Counts what is due by now and moves it into the input on the way; later arrivals are left out.
size_t MemLine::InputQueued() const {
  std::lock_guard<std::recursive_mutex> lock(side_->mu);
  side_->Deliver();
  return side_->input.size();
}

// Registering a number again puts a new, empty line in place of the old one.
std::shared_ptr<MemLine> RegisterMemPort(int com) {
  auto line = std::make_shared<MemLine>();
  std::lock_guard<std::mutex> lock(registryMutex);
  Lines()[com] = line;
  return line;
}

void UnregisterMemPort(int com) {
  std::lock_guard<std::mutex> lock(registryMutex);
  Lines().erase(com);
}

void ClearMemPorts() {
  std::lock_guard<std::mutex> lock(registryMutex);
  Lines().clear();
}

namespace detail {

// Null means that the number has no in-memory line. The shared pointer is copied under the lock,
// so the line cannot vanish before the handle is built.
CommPort* OpenMemPort(int com) {
  std::shared_ptr<MemLine> line;
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = Lines().find(com);
    if (it == Lines().end()) return nullptr;
    line = it->second;
  }
  return new MemPortHandle(line);
}

bool IsMemPortBusy(int com) {
  std::lock_guard<std::mutex> lock(registryMutex);
  auto it = Lines().find(com);
  // IsOpen takes the line's mutex while registryMutex is held. Code that holds a line's mutex must
  // therefore not call into the registry, or two threads could deadlock.
  return it != Lines().end() && it->second->IsOpen();
}

bool HasMemPort(int com) {
  std::lock_guard<std::mutex> lock(registryMutex);
  return Lines().count(com) != 0;
}

}  // namespace detail
}  // namespace plat
