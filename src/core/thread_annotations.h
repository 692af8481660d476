// SPDX-License-Identifier: Apache-2.0
// Lock annotations the compiler checks: a mutex, its scoped lock and a condition variable that
// clang's thread safety analysis (-Wthread-safety) understands, and the attributes that say which
// lock guards a field and which lock a function needs. Built by GCC, the attributes are empty and
// the classes are plain wrappers of the standard ones.
//
//   Mutex m_mutex;
//   int m_count VELMORA_GUARDED_BY(m_mutex) = 0;
//   void Bump() { MutexLock lock(m_mutex); ++m_count; }
//   void BumpLocked() VELMORA_REQUIRES(m_mutex) { ++m_count; }
//
// A condition's predicate reads guarded fields with the lock held by the wait; say so on the
// lambda: `m_ready.Wait(lock, [this]() VELMORA_REQUIRES(m_mutex) { return m_done; });`
//
// Threads: as the standard types they wrap.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VELMORA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELMORA_THREAD_ANNOTATION(x)
#endif

#define VELMORA_CAPABILITY(x) VELMORA_THREAD_ANNOTATION(capability(x))
#define VELMORA_SCOPED_CAPABILITY VELMORA_THREAD_ANNOTATION(scoped_lockable)
#define VELMORA_GUARDED_BY(x) VELMORA_THREAD_ANNOTATION(guarded_by(x))
#define VELMORA_PT_GUARDED_BY(x) VELMORA_THREAD_ANNOTATION(pt_guarded_by(x))
#define VELMORA_REQUIRES(...) VELMORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VELMORA_ACQUIRE(...) VELMORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VELMORA_RELEASE(...) VELMORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VELMORA_EXCLUDES(...) VELMORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VELMORA_RETURN_CAPABILITY(x) VELMORA_THREAD_ANNOTATION(lock_returned(x))
#define VELMORA_NO_THREAD_SAFETY_ANALYSIS VELMORA_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace velmora {

class VELMORA_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() VELMORA_ACQUIRE() { m_mutex.lock(); }
  void unlock() VELMORA_RELEASE() { m_mutex.unlock(); }

  // The standard mutex, for the scoped lock and the condition variable.
  std::mutex& Native() { return m_mutex; }

 private:
  std::mutex m_mutex;
};

// A mutex its holder may lock again.
class VELMORA_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() VELMORA_ACQUIRE() { m_mutex.lock(); }
  void unlock() VELMORA_RELEASE() { m_mutex.unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

// Holds a Mutex from construction to destruction, or between Unlock and Lock.
class VELMORA_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) VELMORA_ACQUIRE(mutex) : m_lock(mutex.Native()) {}
  ~MutexLock() VELMORA_RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Lock() VELMORA_ACQUIRE() { m_lock.lock(); }
  void Unlock() VELMORA_RELEASE() { m_lock.unlock(); }

  std::unique_lock<std::mutex>& Native() { return m_lock; }

 private:
  std::unique_lock<std::mutex> m_lock;
};

// Holds a RecursiveMutex for its scope.
class VELMORA_SCOPED_CAPABILITY RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex& mutex) VELMORA_ACQUIRE(mutex) : m_mutex(mutex) {
    m_mutex.lock();
  }
  ~RecursiveMutexLock() VELMORA_RELEASE() { m_mutex.unlock(); }
  RecursiveMutexLock(const RecursiveMutexLock&) = delete;
  RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

 private:
  RecursiveMutex& m_mutex;
};

// A condition variable waited on with a MutexLock. The waits take a predicate (no bare wait: a
// wake-up can be spurious), which runs with the lock held.
class ConditionVariable {
 public:
  void NotifyOne() noexcept { m_condition.notify_one(); }
  void NotifyAll() noexcept { m_condition.notify_all(); }

  template <typename Predicate>
  void Wait(MutexLock& lock, Predicate predicate) {
    m_condition.wait(lock.Native(), std::move(predicate));
  }
  // Whether the predicate held before the timeout passed.
  template <typename Rep, typename Period, typename Predicate>
  bool WaitFor(MutexLock& lock, const std::chrono::duration<Rep, Period>& timeout,
               Predicate predicate) {
    return m_condition.wait_for(lock.Native(), timeout, std::move(predicate));
  }
  template <typename Clock, typename Duration, typename Predicate>
  bool WaitUntil(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline,
                 Predicate predicate) {
    return m_condition.wait_until(lock.Native(), deadline, std::move(predicate));
  }

 private:
  std::condition_variable m_condition;
};

}  // namespace velmora
