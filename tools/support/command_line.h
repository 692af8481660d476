// SPDX-License-Identifier: Apache-2.0
// What every tool's command line shares: --help (the usage on stdout, exit 0), --version, and the
// form of a refused argument (the argument itself and why, then the usage, on stderr, exit 2).
#pragma once

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/version.h"

namespace velmora::tools {

constexpr int kExitUsage = 2;

// When the whole command line is --help (or -h) or --version, answers it on stdout and gives the
// exit status 0; otherwise nothing. `Char` is char, or wchar_t for a wmain.
template <typename Char>
std::optional<int> AnswerHelpOrVersion(int argc, Char** argv, const char* tool, const char* usage) {
  if (argc != 2) {
    return std::nullopt;
  }
  const std::basic_string_view<Char> argument = argv[1];
  const auto is = [&](std::string_view word) {
    return argument.size() == word.size() &&
           std::equal(word.begin(), word.end(), argument.begin(),
                      [](char a, Char b) { return static_cast<Char>(a) == b; });
  };
  if (is("--help") || is("-h")) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (is("--version")) {
    std::printf("%s %s\n", tool, VELMORA_VERSION_STRING);
    return 0;
  }
  return std::nullopt;
}

// "<tool>: <what>" and the usage on stderr; gives the exit status for a wrong command line.
inline int UsageError(const char* tool, const std::string& what, const char* usage) {
  std::fprintf(stderr, "%s: %s\n%s", tool, what.c_str(), usage);
  return kExitUsage;
}

// The text of a refused value: "--head sideways: expected main or secondary".
inline std::string Refused(std::string_view option, std::string_view value,
                           std::string_view expected) {
  return std::string(option) + " " + std::string(value) + ": expected " + std::string(expected);
}

// The text of an option given last, without its value: "--head: expected a value".
inline std::string Missing(std::string_view option, std::string_view expected = "a value") {
  return std::string(option) + ": expected " + std::string(expected);
}

}  // namespace velmora::tools
