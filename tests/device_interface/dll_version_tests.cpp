// SPDX-License-Identifier: Apache-2.0
// The version resource of Velmora.dll as a Windows host or Explorer reads it with
// GetFileVersionInfoW: the numbers of the project's version, and the strings that name the file,
// the product and its licence.
#include <windows.h>
// The version functions need windows.h before them.
#include <gtest/gtest.h>
#include <winver.h>

#include <cstdint>
#include <string>
#include <vector>

#include "build_tree_path.h"
#include "param_name.h"

namespace {

std::wstring VelmoraPath() {
  return velmora::testing::BuildTreePath(VELMORA_LIBRARY_PATH).wstring();
}

// The whole version resource of the DLL; empty when it has none.
std::vector<char> VersionResource() {
  const std::wstring path = VelmoraPath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<char> data(size);
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
    data.clear();
  }
  return data;
}

// The string `name` of the U.S. English, Unicode table; `found` says whether it is there.
std::wstring StringOf(const std::vector<char>& data, const wchar_t* name, bool& found) {
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  found = VerQueryValueW(data.data(), key.c_str(), &value, &length) && value != nullptr;
  if (!found || length == 0) {
    return {};
  }
  // The length counts the terminator.
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

std::wstring Wide(const char* text) {
  std::wstring wide;
  for (const char* c = text; *c != '\0'; ++c) {
    wide.push_back(static_cast<wchar_t>(*c));
  }
  return wide;
}

TEST(VersionResource, NumbersAreTheProjectsVersion) {
  const std::vector<char> data = VersionResource();
  ASSERT_FALSE(data.empty()) << "Velmora.dll has no version resource";
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD high = (VELMORA_VERSION_MAJOR << 16) | VELMORA_VERSION_MINOR;
  const DWORD low = static_cast<DWORD>(VELMORA_VERSION_PATCH) << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

struct StringCase {
  const char* name;
  const wchar_t* key;
  std::wstring expected;
  bool exact;  // otherwise the string must contain `expected`
};

class VersionStrings : public ::testing::TestWithParam<StringCase> {};

TEST_P(VersionStrings, NameTheFileAndTheProduct) {
  const StringCase& c = GetParam();
  const std::vector<char> data = VersionResource();
  ASSERT_FALSE(data.empty()) << "Velmora.dll has no version resource";
  bool found = false;
  const std::wstring value = StringOf(data, c.key, found);
  ASSERT_TRUE(found) << "no " << c.name << " string";
  if (c.exact) {
    EXPECT_EQ(value, c.expected);
  } else {
    EXPECT_NE(value.find(c.expected), std::wstring::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Strings, VersionStrings,
    ::testing::Values(StringCase{"FileVersion", L"FileVersion", Wide(VELMORA_VERSION), true},
                      StringCase{"ProductVersion", L"ProductVersion", Wide(VELMORA_VERSION), true},
                      StringCase{"ProductName", L"ProductName", L"Velmora", true},
                      StringCase{"OriginalFilename", L"OriginalFilename", L"Velmora.dll", true},
                      StringCase{"FileDescription", L"FileDescription", L"Velmora", false},
                      StringCase{"LegalCopyright", L"LegalCopyright", L"Apache-2.0", false}),
    velmora::testing::ParamName());

}  // namespace
