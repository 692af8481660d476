// SPDX-License-Identifier: Apache-2.0
// Keeps a write to a connection whose other end has gone (a display server that closed it or
// died) from ending the host with SIGPIPE while the toolkit runs on the calling thread. The X
// libraries write to their socket without MSG_NOSIGNAL, and a host that never set SIGPIPE aside
// would be killed by the default action; with the signal blocked on this thread the write fails
// with EPIPE instead, which the toolkit reports as a lost connection.
//
// Threads: made and destroyed on one thread, which is the only one it affects. A thread the
// toolkit starts while the guard is up inherits the blocked signal and keeps it, which is what
// its connection needs too.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <ctime>

namespace velmora::ui {

class BrokenPipeGuard {
 public:
  BrokenPipeGuard() {
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    // A SIGPIPE the host had pending before is the host's: it is left as it was.
    m_hostPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    m_active = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous) == 0;
  }
  ~BrokenPipeGuard() {
    if (!m_active) {
      return;
    }
    if (!m_hostPending && sigismember(&m_previous, SIGPIPE) != 1) {
      // The signals our own writes raised while it was blocked are taken off the thread.
      const timespec now{0, 0};
      while (sigtimedwait(&m_pipe, nullptr, &now) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
  }
  BrokenPipeGuard(const BrokenPipeGuard&) = delete;
  BrokenPipeGuard& operator=(const BrokenPipeGuard&) = delete;

 private:
  sigset_t m_pipe;
  sigset_t m_previous;
  bool m_hostPending = false;
  bool m_active = false;
};

}  // namespace velmora::ui
