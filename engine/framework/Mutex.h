#pragma once
// The engine's lock: recursive, with a try-lock for the audio thread's optional work and a scoped
// guard that also releases it when an exception passes.

#include <mutex>

namespace Vosk {

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  // Enters when free and returns true, else returns false at once.
  bool TryLock() { return mutex_.try_lock(); }

  // For std::lock_guard and friends.
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return TryLock(); }

 private:
  std::recursive_mutex mutex_;
};

class MutexGuard {
 public:
  explicit MutexGuard(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  ~MutexGuard() { mutex_.Unlock(); }

 private:
  Mutex& mutex_;
};

}  // namespace Vosk
