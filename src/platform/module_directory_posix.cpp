// SPDX-License-Identifier: Apache-2.0
#include "platform/module_directory.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/text_conversion.h"

namespace velmora::platform {
namespace {

// A symbol of this module, for dladdr.
void LibraryAnchor() {}

// Closes a descriptor on every path.
class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

NativePath ModuleDirectoryPath(const void* addressInModule) {
  Dl_info info{};
  link_map* module = nullptr;
  if (dladdr1(addressInModule, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  // dli_fname is the name the module was loaded under, possibly relative: resolve it. The main
  // program has no such name (dladdr gives its argv[0], which is relative to the directory it was
  // started in, or only a name found on PATH): the kernel's link names it.
  const bool mainProgram =
      module != nullptr && module->l_name != nullptr && module->l_name[0] == '\0';
  std::unique_ptr<char, decltype(&free)> resolved(
      realpath(mainProgram ? "/proc/self/exe" : info.dli_fname, nullptr), &free);
  std::string path = resolved ? resolved.get() : info.dli_fname;
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return {};
  }
  path.resize(slash == 0 ? 1 : slash);
  return NativePath(std::move(path));
}

NativePath LibraryDirectoryPath() {
  return ModuleDirectoryPath(reinterpret_cast<const void*>(&LibraryAnchor));
}

std::u16string ModuleDirectory(const void* addressInModule) {
  return SystemCodePageToWide(ModuleDirectoryPath(addressInModule).native());
}

NativePath JoinFileName(const NativePath& directory, std::u16string_view name) {
  const std::string narrowName = WideToSystemCodePage(name);
  if (directory.empty() || narrowName.empty()) {
    return {};
  }
  std::string joined = directory.native();
  if (joined.back() != '/') {
    joined.push_back('/');
  }
  joined += narrowName;
  return NativePath(std::move(joined));
}

std::optional<std::vector<uint8_t>> ReadFileHead(const NativePath& path, size_t maxBytes) {
  const std::string& name = path.native();
  if (name.empty() || name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  // O_NONBLOCK: a FIFO under the name must not block the open; it is refused below anyway.
  const Descriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(maxBytes);
  size_t done = 0;
  while (done < maxBytes) {
    const ssize_t got = ::read(file.Get(), bytes.data() + done, maxBytes - done);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::nullopt;
    }
    if (got == 0) {
      break;
    }
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace velmora::platform
