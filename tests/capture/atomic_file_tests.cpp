#include <gtest/gtest.h>
#include <sys/stat.h>

#include "capture_test_support.h"
#include "platform/atomic_file.h"

namespace velmora::platform {
namespace {

using testing::ReadBytes;
using testing::TemporaryDirectory;

// The new file gets the mode of a plain create: 0666 less the umask, not a private temporary mode.
TEST(WriteFileAtomically, NewFileTakesTheUmask) {
  TemporaryDirectory directory;
  const std::vector<uint8_t> bytes{1, 2, 3};
  const mode_t previous = ::umask(027);
  const AtomicWriteStatus status = WriteFileAtomically(directory.Wide("f"), bytes);
  ::umask(previous);
  ASSERT_EQ(status, AtomicWriteStatus::kOk);
  struct stat info {};
  ASSERT_EQ(::stat((directory.Path() / "f").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadBytes(directory.Path() / "f"), bytes);
}

TEST(WriteFileAtomically, ReportsEachFailure) {
  TemporaryDirectory directory;
  const std::vector<uint8_t> bytes{1};
  std::filesystem::create_directories(directory.Path() / "full" / "x");
  EXPECT_EQ(WriteFileAtomically(u"", bytes), AtomicWriteStatus::kInvalidPath);
  EXPECT_EQ(WriteFileAtomically(directory.Wide("dir/"), bytes), AtomicWriteStatus::kInvalidPath);
  EXPECT_EQ(WriteFileAtomically(directory.Wide("a") + u'\0' + u"b", bytes),
            AtomicWriteStatus::kInvalidPath);
  EXPECT_EQ(WriteFileAtomically(directory.Wide("missing/f"), bytes),
            AtomicWriteStatus::kCreateFailed);
  EXPECT_EQ(WriteFileAtomically(directory.Wide("full"), bytes), AtomicWriteStatus::kRenameFailed);
  EXPECT_EQ(directory.Entries(), std::set<std::string>{"full"});
}

// A name at the file-name limit still gets a temporary file of a legal length.
TEST(WriteFileAtomically, LongestFileName) {
  TemporaryDirectory directory;
  const std::string name(255, 'n');
  ASSERT_EQ(WriteFileAtomically(directory.Wide(name), std::vector<uint8_t>{7}),
            AtomicWriteStatus::kOk);
  EXPECT_EQ(directory.Entries(), std::set<std::string>{name});
}

}  // namespace
}  // namespace velmora::platform
