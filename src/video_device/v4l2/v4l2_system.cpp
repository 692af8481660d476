// SPDX-License-Identifier: Apache-2.0
#include "video_device/v4l2/v4l2_system.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {
namespace {

// Passes the backend's system calls straight to the kernel and retries interrupted ioctls. The
// class has no fields, so the single object that RealV4l2System hands out carries no state between
// threads. IoctlRetrying goes through the interface and so works with any implementation.
class KernelV4l2System final : public V4l2System {
 public:
  int Open(const std::string& path, int flags) override { return ::open(path.c_str(), flags); }
  int Close(int fd) override { return ::close(fd); }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    return ::ioctl(fd, request, argument);
  }
  void* Mmap(size_t length, int protection, int flags, int fd, off_t offset) override {
    return ::mmap(nullptr, length, protection, flags, fd, offset);
  }
  int Munmap(void* address, size_t length) override { return ::munmap(address, length); }
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
    return ::poll(fds, count, timeoutMs);
  }
};

}  // namespace

V4l2System& RealV4l2System() {
  static KernelV4l2System system;
  return system;
}

int IoctlRetrying(V4l2System& system, int fd, unsigned long request, void* argument) {
  int result = 0;
  do {
    // errno counts only after -1, hence the order of the tests; any other error ends the loop with
    // errno still set for the caller.
    result = system.Ioctl(fd, request, argument);
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace velmora
