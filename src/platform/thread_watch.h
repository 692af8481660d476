// SPDX-License-Identifier: Apache-2.0
// A watch on one thread, through which any other thread can later ask whether it has ended. It
// exists for a thread that ended inside a library call without leaving it (Windows'
// TerminateThread, or ExitThread called from a hook), so that what the call had claimed can be
// taken back.
//
// Windows keeps a SYNCHRONIZE handle of the thread, which is signalled when the thread ends and
// cannot name another thread meanwhile (a thread id can). Linux has no such case that leaves the
// process usable: pthread_cancel and pthread_exit unwind the thread through the call (its
// destructors run), and a thread id may be reused at once, so there the watch never reports an
// end.
//
// Threads: made on the thread it watches; Ended may be called from any thread, and the object is
// moved and destroyed under its owner's guard.
#pragma once

namespace velmora::platform {

class ThreadWatch {
 public:
  ThreadWatch() = default;  // watches nothing, never ended
  ~ThreadWatch();
  ThreadWatch(ThreadWatch&& other) noexcept;
  ThreadWatch& operator=(ThreadWatch&& other) noexcept;
  ThreadWatch(const ThreadWatch&) = delete;
  ThreadWatch& operator=(const ThreadWatch&) = delete;

  // A watch on the calling thread; one that watches nothing when the system refuses.
  static ThreadWatch OfCallingThread() noexcept;

  // True once the watched thread has ended; false for a watch on nothing.
  bool Ended() const noexcept;

 private:
  void* m_handle = nullptr;
};

}  // namespace velmora::platform
