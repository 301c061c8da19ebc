// Serial devices over termios: exclusive, raw, and as close to the Win32
// comm semantics as the line discipline allows.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "../comm_port.h"
#include "port_holders.h"
#include "termios_port.h"

namespace plat {
namespace detail {
namespace {

struct BaudEntry {
  DWORD rate;
  speed_t code;
};
const BaudEntry kBauds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000},
};

bool BaudCode(DWORD rate, speed_t* code) {
  for (const auto& b : kBauds)
    if (b.rate == rate) {
      *code = b.code;
      return true;
    }
  return false;
}

DWORD BaudRate(speed_t code) {
  for (const auto& b : kBauds)
    if (b.code == code) return b.rate;
  return 9600;
}

// Modem-control lines: a pseudo-terminal has none and answers ENOTTY or
// EINVAL; such a device takes the setting without error, as Wine does.
bool ModemLine(int fd, int bit, bool on) {
  int b = bit;
  if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &b) == 0) return true;
  return errno == ENOTTY || errno == EINVAL;
}

class TermiosPort final : public CommPort {
 public:
  explicit TermiosPort(int fd) : fd_(fd) {
    tcgetattr(fd_, &line_);
    dcb_ = DefaultDcb();  // the kernel raises DTR and RTS on open
    dcb_.BaudRate = BaudRate(cfgetospeed(&line_));
  }
  ~TermiosPort() override {
    ioctl(fd_, TIOCNXCL);
    close(fd_);  // also releases the flock
  }

  BOOL GetState(DCB* dcb) override {
    if (!dcb) return FALSE;
    *dcb = dcb_;
    return TRUE;
  }

  BOOL SetState(const DCB* dcb) override {
    if (!dcb) return FALSE;
    // The port is ours alone: the settings last written are the line's.
    termios t = line_;
    speed_t speed;
    if (!BaudCode(dcb->BaudRate, &speed) || dcb->ByteSize < 5 || dcb->ByteSize > 8 ||
        dcb->Parity > SPACEPARITY || dcb->StopBits > TWOSTOPBITS)
      return FALSE;  // the port keeps its previous settings
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[dcb->ByteSize - 5] | CLOCAL | CREAD;
    switch (dcb->Parity) {
      case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
      case EVENPARITY: t.c_cflag |= PARENB; break;
      case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
      case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
      default: break;
    }
    if (dcb->StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
    if (dcb->fOutxCtsFlow || dcb->fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (dcb->fOutX) t.c_iflag |= IXON;
    if (dcb->fInX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb->XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb->XoffChar);
    // The path switch changes RTS alone before every item: the line's
    // settings are written only when they change.
    if (std::memcmp(&line_, &t, sizeof t) != 0) {
      if (tcsetattr(fd_, TCSANOW, &t) != 0) return FALSE;
      line_ = t;
    }
    bool ok = true;
    if (dcb->fRtsControl == RTS_CONTROL_ENABLE) ok &= SetLine(TIOCM_RTS, true, rts_);
    if (dcb->fRtsControl == RTS_CONTROL_DISABLE) ok &= SetLine(TIOCM_RTS, false, rts_);
    if (dcb->fDtrControl == DTR_CONTROL_ENABLE) ok &= SetLine(TIOCM_DTR, true, dtr_);
    if (dcb->fDtrControl == DTR_CONTROL_DISABLE) ok &= SetLine(TIOCM_DTR, false, dtr_);
    dcb_ = *dcb;
    dcb_.DCBlength = sizeof(DCB);
    return ok ? TRUE : FALSE;
  }

  BOOL Purge(DWORD flags) override {
    if ((flags & PURGE_RXCLEAR) && (flags & PURGE_TXCLEAR)) return tcflush(fd_, TCIOFLUSH) == 0;
    if (flags & PURGE_RXCLEAR) return tcflush(fd_, TCIFLUSH) == 0;
    if (flags & PURGE_TXCLEAR) return tcflush(fd_, TCOFLUSH) == 0;
    return TRUE;  // nothing of ours is in flight to abort
  }

  BOOL Escape(DWORD func) override {
    switch (func) {
      case SETXOFF: return tcflow(fd_, TCOOFF) == 0;
      case SETXON: return tcflow(fd_, TCOON) == 0;
      case SETRTS: return Toggle(TIOCM_RTS, true, rts_);
      case CLRRTS: return Toggle(TIOCM_RTS, false, rts_);
      case SETDTR: return Toggle(TIOCM_DTR, true, dtr_);
      case CLRDTR: return Toggle(TIOCM_DTR, false, dtr_);
      case SETBREAK: return ioctl(fd_, TIOCSBRK) == 0;
      case CLRBREAK: return ioctl(fd_, TIOCCBRK) == 0;
      default: SetLastErr(ERROR_INVALID_PARAMETER); return FALSE;
    }
  }

  BOOL ModemStatus(DWORD* status) override {
    int bits = 0;
    if (!status || ioctl(fd_, TIOCMGET, &bits) != 0) return FALSE;
    *status = ((bits & TIOCM_CTS) ? MS_CTS_ON : 0) | ((bits & TIOCM_DSR) ? MS_DSR_ON : 0) |
              ((bits & TIOCM_RI) ? MS_RING_ON : 0) | ((bits & TIOCM_CD) ? MS_RLSD_ON : 0);
    return TRUE;
  }

  BOOL Flush() override { return tcdrain(fd_) == 0; }

 protected:
  size_t ReadNow(void* buf, size_t n) override {
    size_t total = 0;
    while (total < n) {
      ssize_t r = read(fd_, static_cast<char*>(buf) + total, n - total);
      if (r > 0) {
        total += static_cast<size_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      break;  // EAGAIN: nothing more buffered; 0 or an error: nothing to read
    }
    return total;
  }
  size_t WriteNow(const void* buf, size_t n) override {
    ssize_t w;
    do {
      w = write(fd_, buf, n);
    } while (w < 0 && errno == EINTR);
    return w > 0 ? static_cast<size_t>(w) : 0;
  }
  size_t InputCount() override {
    int n = 0;
    return ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
  }
  size_t OutputCount() override {
    int n = 0;
    return ioctl(fd_, TIOCOUTQ, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
  }
  void WaitIo(DWORD ms, bool forWrite) override {
    pollfd p{fd_, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    poll(&p, 1, static_cast<int>(ms ? ms : 1));
  }

 private:
  enum class Line { Unknown, Off, On };

  // The path switch sets RTS (and DTR with it) before every item: a line
  // already where it should be is left alone.
  bool SetLine(int bit, bool on, Line& known) {
    if (known == (on ? Line::On : Line::Off)) return true;
    return Toggle(bit, on, known);
  }
  bool Toggle(int bit, bool on, Line& known) {
    const bool ok = ModemLine(fd_, bit, on);
    known = ok ? (on ? Line::On : Line::Off) : Line::Unknown;
    return ok;
  }

  int fd_;
  DCB dcb_{};
  termios line_{};  // the settings the line has now
  Line rts_ = Line::Unknown, dtr_ = Line::Unknown;
};

}  // namespace

CommPort* OpenTermios(const std::string& path, DWORD* error) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    return nullptr;
  }
  // TIOCEXCL alone does not stop root, and the station runs as root on some
  // lines: the flock makes a second open fail for everyone.
  termios t{};
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || tcgetattr(fd, &t) != 0) {
    *error = ERROR_ACCESS_DENIED;
    close(fd);
    return nullptr;
  }
  // A program reading the port without a lock (a terminal program left
  // open) would take the fixture's replies: the port is not shared.
  struct stat device {};
  if (fstat(fd, &device) != 0 || !OtherHolders(device.st_rdev).empty()) {
    *error = ERROR_ACCESS_DENIED;
    close(fd);
    return nullptr;
  }
  ioctl(fd, TIOCEXCL);
  cfmakeraw(&t);  // no byte translated, echoed or swallowed (IXON, ICRNL)
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    *error = ERROR_ACCESS_DENIED;
    ioctl(fd, TIOCNXCL);
    close(fd);
    return nullptr;
  }
  tcflush(fd, TCIOFLUSH);
  return new TermiosPort(fd);
}

}  // namespace detail
}  // namespace plat
