// SPDX-License-Identifier: Apache-2.0
// Where the diagnostic lines go: standard error always, the platform's debug output, and the log
// file with a timestamp, which never passes its limit and whose failure costs one line only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/diagnostics.h"
#include "platform/diagnostic_outputs.h"
#include "temporary_directory.h"

namespace velmora {
namespace {

// Whether `text` has the shape of `pattern`, where '#' stands for one decimal digit and every other
// character for itself. (std::regex trips GCC 12's uninitialised-value warning under the
// sanitizers.)
bool FitsPattern(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == '#' ? (text[i] < '0' || text[i] > '9') : text[i] != pattern[i]) {
      return false;
    }
  }
  return true;
}

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Every test leaves the outputs as it found them: no log, the system's own hooks.
class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDiagnosticPlatform(platform::DiagnosticOutputs()); }
  void TearDown() override {
    SetDiagnosticLog({});
    SetDiagnosticPlatform(platform::DiagnosticOutputs());
  }
  testing::TemporaryDirectory m_directory;
};

TEST_F(DiagnosticsTest, LinesGoToStandardErrorAndTheLogWithTheLocalTime) {
  const fs::path log = m_directory.Path() / "velmora.log";
  SetDiagnosticLog(log);
  ::testing::internal::CaptureStderr();
  Diagnose("no camera found");
  Diagnose("second");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "velmora: no camera found\nvelmora: second\n");
  const std::vector<std::string> lines = Lines(ReadText(log));
  ASSERT_EQ(lines.size(), 2u);
  // The platform gives the local time, without a zone letter.
  EXPECT_TRUE(FitsPattern(lines[0], "####-##-## ##:##:## velmora: no camera found")) << lines[0];
  EXPECT_THAT(lines[1], HasSubstr(" velmora: second"));

  // Without the log the file stays as it is.
  SetDiagnosticLog({});
  ::testing::internal::CaptureStderr();
  Diagnose("third");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Lines(ReadText(log)).size(), 2u);
}

// A log about to pass 1 MiB is renamed to <path>.1 (replacing the older one) and begun anew: the
// file never holds more than the limit, and no line is lost at the turn.
TEST_F(DiagnosticsTest, LogTurnsOverBeforeItPassesTheLimit) {
  const fs::path log = m_directory.Path() / "velmora.log";
  fs::path previous = log;
  previous += ".1";
  {
    std::ofstream(previous) << "oldest\n";
    std::ofstream file(log, std::ios::binary);
    file << std::string(kDiagnosticLogLimit - 30, 'x') << '\n';
  }
  SetDiagnosticLog(log);
  ::testing::internal::CaptureStderr();
  Diagnose("this line does not fit");
  Diagnose("nor is it alone");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fs::file_size(previous), kDiagnosticLogLimit - 29);
  const std::vector<std::string> lines = Lines(ReadText(log));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("velmora: this line does not fit"));
  EXPECT_LE(fs::file_size(log), kDiagnosticLogLimit);
}

// A log that cannot be opened (its folder is missing) costs one stderr line, once, however many
// lines follow; the lines themselves still reach stderr.
TEST_F(DiagnosticsTest, UnopenableLogCostsOneLine) {
  const fs::path log = m_directory.Path() / "missing" / "velmora.log";
  SetDiagnosticLog(log);
  ::testing::internal::CaptureStderr();
  Diagnose("one");
  Diagnose("two");
  const std::vector<std::string> lines = Lines(::testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "velmora: one");
  EXPECT_THAT(lines[1], HasSubstr("velmora: cannot write the log "));
  EXPECT_THAT(lines[1], HasSubstr("velmora.log"));
  EXPECT_EQ(lines[2], "velmora: two");
  EXPECT_FALSE(fs::exists(log));
}

// The platform's debug output gets each whole line, and lines of several threads stay whole in
// every output.
std::mutex g_debugMutex;
std::vector<std::string> g_debugLines;
void RecordDebugLine(std::string_view line) noexcept {
  std::lock_guard lock(g_debugMutex);
  g_debugLines.emplace_back(line);
}

TEST_F(DiagnosticsTest, DebugOutputAndLogGetWholeLinesFromSeveralThreads) {
  DiagnosticPlatform platform = platform::DiagnosticOutputs();
  platform.debugOutput = &RecordDebugLine;
  SetDiagnosticPlatform(platform);
  const fs::path log = m_directory.Path() / "threads.log";
  SetDiagnosticLog(log);
  {
    std::lock_guard lock(g_debugMutex);
    g_debugLines.clear();
  }
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        Diagnose("thread " + std::to_string(t) + " line " + std::to_string(i));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const std::vector<std::string> errors = Lines(::testing::internal::GetCapturedStderr());
  const std::vector<std::string> logged = Lines(ReadText(log));
  std::lock_guard lock(g_debugMutex);
  ASSERT_EQ(g_debugLines.size(), 200u);
  ASSERT_EQ(errors.size(), 200u);
  ASSERT_EQ(logged.size(), 200u);
  for (size_t i = 0; i < errors.size(); ++i) {
    const std::string_view prefix = "velmora: thread ";
    const std::string_view error = errors[i];
    EXPECT_TRUE(error.starts_with(prefix) && error.size() > prefix.size() + 6 &&
                error[prefix.size()] >= '0' && error[prefix.size()] <= '3' &&
                error.substr(prefix.size() + 1, 6) == " line " &&
                FitsPattern(error.substr(prefix.size() + 7),
                            std::string(error.size() - prefix.size() - 7, '#')))
        << errors[i];
    EXPECT_EQ(g_debugLines[i], errors[i] + "\n");  // the same order in every output
    EXPECT_THAT(logged[i], HasSubstr(" " + errors[i]));
  }
}

}  // namespace
}  // namespace velmora
