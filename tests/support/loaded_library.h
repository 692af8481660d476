// SPDX-License-Identifier: Apache-2.0
// A shared library loaded the way a host loads it, unloaded when the object goes (or earlier).
#pragma once

#include <dlfcn.h>

#include <filesystem>

namespace velmora::testing {

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* path, int flags = RTLD_NOW | RTLD_LOCAL)
      : m_handle(dlopen(path, flags)) {}
  explicit LoadedLibrary(const std::filesystem::path& path, int flags = RTLD_NOW | RTLD_LOCAL)
      : LoadedLibrary(path.c_str(), flags) {}
  ~LoadedLibrary() { Unload(); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool Loaded() const { return m_handle != nullptr; }
  void* Symbol(const char* name) const {
    return m_handle != nullptr ? dlsym(m_handle, name) : nullptr;
  }
  // The symbol as a function pointer of type F; null when it is missing.
  template <typename F>
  F FunctionNamed(const char* name) const {
    return reinterpret_cast<F>(Symbol(name));
  }
  void Unload() {
    if (m_handle != nullptr) {
      dlclose(m_handle);
      m_handle = nullptr;
    }
  }

 private:
  void* m_handle;
};

}  // namespace velmora::testing
