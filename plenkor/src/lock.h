// Process-wide lock for Plenkor's static state. MinGW's default (win32)
// thread model has no std::mutex, so Windows uses an SRW lock, which is
// statically initialised and needs no constructor at DLL load.
#ifndef PLENKOR_LOCK_H
#define PLENKOR_LOCK_H

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#else
#  include <mutex>
#endif

namespace plenkor {

class Lock {
public:
  void lock() {
#if defined(_WIN32)
    AcquireSRWLockExclusive(&lock_);
#else
    mutex_.lock();
#endif
  }
  bool try_lock() {
#if defined(_WIN32)
    return TryAcquireSRWLockExclusive(&lock_) != 0;
#else
    return mutex_.try_lock();
#endif
  }
  void unlock() {
#if defined(_WIN32)
    ReleaseSRWLockExclusive(&lock_);
#else
    mutex_.unlock();
#endif
  }

private:
#if defined(_WIN32)
  SRWLOCK lock_ = SRWLOCK_INIT;
#else
  std::mutex mutex_;
#endif
};

class LockGuard {
public:
  explicit LockGuard(Lock& lock) : lock_(lock) { lock_.lock(); }
  ~LockGuard() { lock_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

private:
  Lock& lock_;
};

}  // namespace plenkor

#endif
