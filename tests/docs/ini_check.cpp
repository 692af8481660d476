// SPDX-License-Identifier: Apache-2.0
// Reads an options file's text on standard input with the library's own velmora.ini reader and
// prints its problem lines; exits 1 when there is any, 0 when the text parses cleanly.
#include <cstdio>
#include <string>

#include "capture_dialog/capture_options.h"

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "velmora.ini";
  std::string text;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;) {
    text.append(chunk, got);
  }
  const velmora::LoadedOptions loaded = velmora::ParseCaptureOptions(text, name);
  for (const std::string& problem : loaded.problems) {
    std::printf("%s\n", problem.c_str());
  }
  return loaded.problems.empty() ? 0 : 1;
}
