// SPDX-License-Identifier: Apache-2.0
// A private directory for one test: made fresh under the system's temporary directory and removed
// with everything in it (made writable first, for tests that take permissions away).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <system_error>

#include "platform/text_conversion.h"

namespace velmora::testing {

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
#ifdef _WIN32
    // No mkdtemp: a random name, made only if nothing has it yet.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
      const std::filesystem::path candidate =
          std::filesystem::temp_directory_path() / ("velmora-test-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) {
        m_path = candidate;
      }
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX");
    if (::mkdtemp(pattern.data()) != nullptr) {
      m_path = pattern;
    }
#endif
    if (m_path.empty()) {
      ADD_FAILURE() << "cannot make a temporary directory";
    }
  }
  ~TemporaryDirectory() {
    if (m_path.empty()) {
      return;
    }
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  // Empty when the directory could not be made (the test has failed then).
  const std::filesystem::path& Path() const {
    return m_path;
  }
  // A name inside the directory, as the library's wide-string interfaces take it.
  std::u16string Wide(const std::string& name) const {
#ifdef _WIN32
    return (m_path / name).u16string();
#else
    return platform::Utf8ToWide((m_path / name).string());
#endif
  }
  // Names of the entries directly inside the directory.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::filesystem::path m_path;
};

}  // namespace velmora::testing
