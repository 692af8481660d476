// SPDX-License-Identifier: Apache-2.0
// The guard that keeps a write to a closed display connection from killing the host: inside it
// the write fails with EPIPE; after it the thread's signal mask is the host's again, with no
// SIGPIPE of ours left pending and any of the host's kept.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "param_name.h"
#include "ui/qt/dialog/broken_pipe_guard.h"

namespace velmora::ui {
namespace {

bool Blocked() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

bool Pending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

// A write that raises SIGPIPE on this thread: to a socket whose other end is closed, without
// MSG_NOSIGNAL, as the X libraries write.
int WriteToClosedPeer() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    return -2;
  }
  close(pair[1]);
  const ssize_t written = write(pair[0], "x", 1);
  const int error = errno;
  close(pair[0]);
  return written < 0 ? error : 0;
}

struct GuardCase {
  std::string name;
  bool hostBlocks;    // the host has SIGPIPE blocked on the thread before the call
  bool hostPending;   // and one of its own is pending
  bool pendingAfter;  // a SIGPIPE is pending once the guard is gone
};

class BrokenPipeGuardTest : public ::testing::TestWithParam<GuardCase> {};

// Faults caught: the host killed by the write (no guard, or the signal not blocked on the writing
// thread); the thread left with SIGPIPE blocked, or with our SIGPIPE pending, which the host
// would receive later; the host's own blocked or pending SIGPIPE taken away.
TEST_P(BrokenPipeGuardTest, TheWriteFailsAndTheHostKeepsItsSignals) {
  const GuardCase& c = GetParam();
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t original;
  ASSERT_EQ(pthread_sigmask(c.hostBlocks ? SIG_BLOCK : SIG_UNBLOCK, &pipe, &original), 0);
  if (c.hostPending) {
    ASSERT_EQ(pthread_kill(pthread_self(), SIGPIPE), 0);
  }
  {
    const BrokenPipeGuard guard;
    EXPECT_TRUE(Blocked());
    EXPECT_EQ(WriteToClosedPeer(), EPIPE);
  }
  EXPECT_EQ(Blocked(), c.hostBlocks);
  EXPECT_EQ(Pending(), c.pendingAfter);
  // Take whatever is left off the thread before the mask goes back to what the suite had.
  const timespec now{0, 0};
  while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &original, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Hosts, BrokenPipeGuardTest,
                         ::testing::Values(GuardCase{"SignalOpen", false, false, false},
                                           // The host blocked it to take it itself: what the write
                                           // raised is the host's to take.
                                           GuardCase{"HostBlocksIt", true, false, true},
                                           GuardCase{"HostHasOnePending", true, true, true}),
                         velmora::testing::ParamName());

}  // namespace
}  // namespace velmora::ui
