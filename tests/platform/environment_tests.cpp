// SPDX-License-Identifier: Apache-2.0
// The environment as the platform layer reads it. The variables are set while the process runs, as
// a host does before it calls the library: on Windows with SetEnvironmentVariableW, which the C
// runtime's own copy of the environment never sees.
#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "param_name.h"
#include "platform/environment.h"
#include "platform/text_conversion.h"

namespace velmora::platform {
namespace {

constexpr char kVariable[] = "VELMORA_ENVIRONMENT_TEST";

// Sets kVariable (or removes it, for nothing) the way a host would, and removes it afterwards.
class ScopedVariable {
 public:
  explicit ScopedVariable(const std::optional<std::u16string>& value) { Set(value); }
  ~ScopedVariable() { Set(std::nullopt); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  static void Set(const std::optional<std::u16string>& value) {
#ifdef _WIN32
    ::SetEnvironmentVariableW(L"VELMORA_ENVIRONMENT_TEST",
                              value ? reinterpret_cast<const wchar_t*>(value->c_str()) : nullptr);
#else
    if (value) {
      ::setenv(kVariable, WideToUtf8(*value).c_str(), 1);
    } else {
      ::unsetenv(kVariable);
    }
#endif
  }
};

struct EnvironmentCase {
  const char* name;
  std::optional<std::u16string> value;
};

class EnvironmentVariableTest : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(EnvironmentVariableTest, ReadsWhatTheHostSetWhileRunning) {
  const ScopedVariable set(GetParam().value);
  const std::optional<std::string> read = EnvironmentVariable(kVariable);
  ASSERT_EQ(read.has_value(), GetParam().value.has_value());
  if (read) {
    // Narrow text as file names have it on this system.
#ifdef _WIN32
    EXPECT_EQ(*read, WideToSystemCodePage(*GetParam().value));
#else
    EXPECT_EQ(*read, WideToUtf8(*GetParam().value));
#endif
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentVariableTest,
    ::testing::Values(EnvironmentCase{"Unset", std::nullopt}, EnvironmentCase{"Empty", u""},
                      EnvironmentCase{"Word", u"simulated"},
                      EnvironmentCase{"PathWithSpaces", u"C:\\Scans and Pages\\page one.png"},
                      // Longer than a first guess at the size.
                      EnvironmentCase{"Long", std::u16string(3000, u'x')},
                      EnvironmentCase{"NonAscii", u"C:\\页面\\é.png"}),
    velmora::testing::ParamName());

TEST(EnvironmentVariable, NullNameIsUnset) {
  EXPECT_EQ(EnvironmentVariable(nullptr), std::nullopt);
}

}  // namespace
}  // namespace velmora::platform
