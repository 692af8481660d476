// SPDX-License-Identifier: Apache-2.0
// The system calls of the V4L2 backend, behind one small interface so that tests can put a fake
// UVC device in place of the kernel. Every call behaves as its POSIX namesake: -1 (or MAP_FAILED)
// with errno set on failure. Implementations must be callable from any thread.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace velmora {

class V4l2System {
 public:
  virtual ~V4l2System() = default;
  virtual int Open(const std::string& path, int flags) = 0;
  virtual int Close(int fd) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual void* Mmap(size_t length, int protection, int flags, int fd, off_t offset) = 0;
  virtual int Munmap(void* address, size_t length) = 0;
  virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
};

// The real system calls; lives until process exit.
V4l2System& RealV4l2System();

// ioctl retried while it fails with EINTR, as every V4L2 request should be.
int IoctlRetrying(V4l2System& system, int fd, unsigned long request, void* argument);

}  // namespace velmora
