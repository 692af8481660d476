// A private directory for one test: made fresh under the system's temporary directory and removed
// with everything in it (made writable first, for tests that take permissions away).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "platform/text_conversion.h"

namespace velmora::testing {

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX");
    if (::mkdtemp(pattern.data()) != nullptr) {
      m_path = pattern;
    } else {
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
  const std::filesystem::path& Path() const { return m_path; }
  // A name inside the directory, as the library's wide-string interfaces take it.
  std::u16string Wide(const std::string& name) const {
    return platform::Utf8ToWide((m_path / name).string());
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
