// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <tuple>

#include "capture_test_support.h"
#include "platform/atomic_file.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::TemporaryDirectory;

// The test's own calls, in the test's process.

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
  EXPECT_EQ(WriteFileAtomically(directory.Wide("full"), bytes), AtomicWriteStatus::kNotRegularFile);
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

// A caller that compares identities before and after a write sees an in-place write as a change
// (the inode stays), and sees through a link to the file it names.
TEST(IdentifyFile, ChangesWithAnInPlaceWriteAndFollowsLinks) {
  TemporaryDirectory directory;
  testing::WriteBytes(directory.Path() / "pic.bmp", "old picture");
  fs::create_hard_link(directory.Path() / "pic.bmp", directory.Path() / "other.bmp");
  fs::create_symlink("pic.bmp", directory.Path() / "link.bmp");
  const std::optional<FileIdentity> before = IdentifyFile(directory.Wide("pic.bmp"));
  ASSERT_TRUE(before);
  EXPECT_EQ(IdentifyFile(directory.Wide("link.bmp")), before);
  ASSERT_EQ(WriteFileAtomically(directory.Wide("link.bmp"), std::vector<uint8_t>(100, 1)),
            AtomicWriteStatus::kOk);
  const std::optional<FileIdentity> after = IdentifyFile(directory.Wide("pic.bmp"));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->inode, before->inode);
  EXPECT_NE(after, before);
  EXPECT_FALSE(IdentifyFile(directory.Wide("missing.bmp")));
}

// --- What stands at the path, written by root and by an ordinary user ---
//
// Each case arranges a directory, then a child process (as root, or dropped to an unprivileged
// user when the test runs as root) makes one write, with a file-size limit where the case asks; the
// test process then checks, as the one who arranged it, what stands in the directory.

constexpr uid_t kUnprivilegedId = 65534;
const std::string kOldText = "old picture";

std::vector<uint8_t> OldPicture() {
  return std::vector<uint8_t>(kOldText.begin(), kOldText.end());
}

// Twice the file-size limit of the cases that set one.
std::vector<uint8_t> NewPicture() {
  std::vector<uint8_t> bytes(8192);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  return bytes;
}

// What a file holds, in a word, for short failure messages.
std::string Describe(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  if (bytes == NewPicture()) {
    return "new picture";
  }
  if (bytes == OldPicture()) {
    return "old picture";
  }
  return std::to_string(bytes.size()) + " other bytes";
}

enum class Writer { kRoot, kOrdinaryUser };
enum class SizeLimit { kNone, kSignalIgnored, kSignalDefault };

// The directory a case arranges, who writes in it and who else owns files there.
struct Scene {
  fs::path root;
  bool dropPrivileges = false;  // the writer is another user than the test process
  uid_t writerUid = 0;
  gid_t writerGid = 0;
  uid_t otherUid = 0;  // not the writer (only meaningful when the test runs as root)
  gid_t otherGid = 0;
  std::map<std::string, struct stat> before;  // every entry (by relative path) before the write

  fs::path operator/(const std::string& relative) const { return root / relative; }
};

Scene MakeScene(const fs::path& root, Writer writer) {
  Scene scene;
  scene.root = root;
  if (::geteuid() != 0) {
    scene.writerUid = ::getuid();
    scene.writerGid = ::getgid();
    return scene;
  }
  if (writer == Writer::kRoot) {
    scene.otherUid = kUnprivilegedId;
    scene.otherGid = kUnprivilegedId;
  } else {
    scene.dropPrivileges = true;
    scene.writerUid = kUnprivilegedId;
    scene.writerGid = kUnprivilegedId;
    EXPECT_EQ(::chown(root.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
  }
  return scene;
}

// Gives an entry to a user (a no-op unless the test runs as root).
void Give(const fs::path& path, uid_t uid, gid_t gid) {
  if (::geteuid() == 0) {
    EXPECT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
  }
}

void MakeFile(const Scene& scene, const std::string& relative, mode_t mode = 0644) {
  testing::WriteBytes(scene / relative, kOldText);
  EXPECT_EQ(::chmod((scene / relative).c_str(), mode), 0);
  Give(scene / relative, scene.writerUid, scene.writerGid);
}

void MakeDirectories(const Scene& scene, const std::string& relative, mode_t mode = 0755) {
  fs::path path = scene.root;
  for (const fs::path& part : fs::path(relative)) {
    path /= part;
    if (::mkdir(path.c_str(), 0755) == 0) {
      Give(path, scene.writerUid, scene.writerGid);
    }
  }
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
}

void MakeLink(const Scene& scene, const std::string& relative, const std::string& target) {
  fs::create_symlink(target, scene / relative);
  Give(scene / relative, scene.writerUid, scene.writerGid);
}

struct stat LinkStatus(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

std::map<std::string, struct stat> Survey(const fs::path& root) {
  std::map<std::string, struct stat> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries[entry.path().lexically_relative(root).string()] = LinkStatus(entry.path());
  }
  return entries;
}

std::set<std::string> Names(const std::map<std::string, struct stat>& entries) {
  std::set<std::string> names;
  for (const auto& [name, info] : entries) {
    names.insert(name);
  }
  return names;
}

// A relative path whose full form under the scene is `total` bytes long and ends in `name`.
std::string LongRelativePath(const Scene& scene, size_t total, const std::string& name) {
  size_t remaining = total - scene.root.string().size() - 1 - name.size();
  std::string relative;
  while (remaining > 0) {
    size_t chunk = std::min<size_t>(remaining, 200);  // a directory's name and its slash
    if (remaining - chunk == 1) {
      --chunk;
    }
    relative += std::string(chunk - 1, 'd') + "/";
    remaining -= chunk;
  }
  return relative + name;
}

// The written path, as the case's arrangement and checks see it.
using Arrange = void (*)(const Scene&, const std::string& path);
using Check = void (*)(const Scene&, const std::string& path);

struct PathCase {
  const char* name;
  std::string path;  // relative to the scene; with longPath, the file name at its end
  Arrange arrange;
  AtomicWriteStatus expected;
  Check check;
  SizeLimit limit = SizeLimit::kNone;
  const char* creates = nullptr;         // the entry a write adds; "" for the path itself
  size_t longPath = 0;                   // the full path's length in bytes
  const char* needsRoot = nullptr;       // why the arrangement needs root, for a skip
  const char* rootWriterOnly = nullptr;  // why only root's write is a case, for a skip
};

// Makes the write in a child process and returns its status, or nothing with the reason.
std::optional<AtomicWriteStatus> WriteInChild(const Scene& scene, const fs::path& path,
                                              SizeLimit limit, std::string& failure) {
  const std::u16string wide = Utf8ToWide(path.string());
  const std::vector<uint8_t> bytes = NewPicture();
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) {
    failure = "no pipe";
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    if (scene.dropPrivileges && (::setgroups(0, nullptr) != 0 || ::setgid(scene.writerGid) != 0 ||
                                 ::setuid(scene.writerUid) != 0)) {
      ::_exit(3);
    }
    // As an ordinary user's process would be: its own /proc entries belong to it.
    ::prctl(PR_SET_DUMPABLE, 1);
    ::umask(022);
    if (limit != SizeLimit::kNone) {
      ::signal(SIGXFSZ, limit == SizeLimit::kSignalIgnored ? SIG_IGN : SIG_DFL);
      rlimit fileSize{};
      ::getrlimit(RLIMIT_FSIZE, &fileSize);
      fileSize.rlim_cur = 4096;
      ::setrlimit(RLIMIT_FSIZE, &fileSize);
    }
    const int32_t status = static_cast<int32_t>(WriteFileAtomically(wide, bytes));
    const bool sent = ::write(channel[1], &status, sizeof status) == sizeof status;
    ::_exit(sent ? 0 : 4);
  }
  ::close(channel[1]);
  if (child < 0) {
    ::close(channel[0]);
    failure = "no child process";
    return std::nullopt;
  }
  pollfd ready{channel[0], POLLIN, 0};
  int32_t status = -1;
  bool answered = false;
  if (::poll(&ready, 1, 20000) == 1) {
    answered = ::read(channel[0], &status, sizeof status) == sizeof status;
  } else {
    ::kill(child, SIGKILL);
    failure = "the write did not return within 20 s";
  }
  ::close(channel[0]);
  int waitStatus = 0;
  ::waitpid(child, &waitStatus, 0);
  if (WIFSIGNALED(waitStatus) && failure.empty()) {
    failure = std::string("the writer was ended by ") + ::strsignal(WTERMSIG(waitStatus));
  } else if (!answered && failure.empty()) {
    failure = "the writer exited with " + std::to_string(WEXITSTATUS(waitStatus));
  }
  if (!answered) {
    return std::nullopt;
  }
  return static_cast<AtomicWriteStatus>(status);
}

class OutputPathTest : public ::testing::TestWithParam<std::tuple<PathCase, Writer>> {};

TEST_P(OutputPathTest, WritesTheFileThePathNamesOrNothing) {
  const auto& [c, writer] = GetParam();
  const bool root = ::geteuid() == 0;
  if (writer == Writer::kRoot && !root) {
    GTEST_SKIP() << "writing as root needs a test run as root";
  }
  if (c.needsRoot != nullptr && !root) {
    GTEST_SKIP() << c.needsRoot;
  }
  if (c.rootWriterOnly != nullptr && writer != Writer::kRoot) {
    GTEST_SKIP() << c.rootWriterOnly;
  }
  TemporaryDirectory directory;
  ASSERT_FALSE(directory.Path().empty());
  Scene scene = MakeScene(directory.Path(), writer);
  const std::string path = c.longPath != 0 ? LongRelativePath(scene, c.longPath, c.path) : c.path;
  c.arrange(scene, path);
  if (IsSkipped() || HasFatalFailure()) {
    return;
  }
  scene.before = Survey(scene.root);

  std::string failure;
  const std::optional<AtomicWriteStatus> status =
      WriteInChild(scene, scene / path, c.limit, failure);
  ASSERT_TRUE(status) << failure;
  EXPECT_EQ(static_cast<int>(*status), static_cast<int>(c.expected));

  // Nothing but the picture itself appears: no temporary file is left anywhere.
  std::set<std::string> expected = Names(scene.before);
  if (c.creates != nullptr) {
    expected.insert(*c.creates == '\0' ? path : std::string(c.creates));
  }
  EXPECT_EQ(Names(Survey(scene.root)), expected);
  c.check(scene, path);

  // Leave every directory open to its owner again, for the cleanup.
  for (const auto& [name, info] : Survey(scene.root)) {
    if (S_ISDIR(info.st_mode)) {
      ::chmod((scene / name).c_str(), 0755);
    }
  }
}

void ExpectUntouched(const Scene& scene, const std::string& path) {
  const struct stat now = LinkStatus(scene / path);
  const struct stat& before = scene.before.at(path);
  EXPECT_EQ(now.st_ino, before.st_ino);
  EXPECT_EQ(now.st_mode, before.st_mode);
  EXPECT_EQ(now.st_rdev, before.st_rdev);
  EXPECT_EQ(now.st_size, before.st_size);
}

void ExpectNewFileOf(const Scene& scene, const std::string& path, mode_t mode, uid_t uid,
                     gid_t gid) {
  EXPECT_EQ(Describe(scene / path), "new picture") << path;
  const struct stat now = LinkStatus(scene / path);
  EXPECT_EQ(now.st_mode & 07777, mode) << path;
  EXPECT_EQ(now.st_uid, uid) << path;
  EXPECT_EQ(now.st_gid, gid) << path;
}

void ExpectNew(const Scene& scene, const std::string& path) {
  ExpectNewFileOf(scene, path, 0644, scene.writerUid, scene.writerGid);
}

void ExpectOld(const Scene& scene, const std::string& path) {
  EXPECT_EQ(Describe(scene / path), "old picture") << path;
  ExpectUntouched(scene, path);
}

void ExpectLinkTo(const Scene& scene, const std::string& link, const std::string& target) {
  std::error_code error;
  EXPECT_TRUE(fs::is_symlink(scene / link, error)) << link;
  EXPECT_EQ(fs::read_symlink(scene / link, error).string(), target) << link;
}

void ExpectInode(const Scene& scene, const std::string& path, bool same) {
  EXPECT_EQ(LinkStatus(scene / path).st_ino == scene.before.at(path).st_ino, same)
      << path << (same ? " was replaced" : " was written in place");
}

void MakeHardLinkedPair(const Scene& scene, const std::string& path) {
  MakeFile(scene, path);
  ASSERT_EQ(::link((scene / path).c_str(), (scene / "other.bmp").c_str()), 0);
}

void MakeSizeLimitFile(const Scene& scene, const std::string& path) {
  MakeFile(scene, path);
}

void ExpectOldPair(const Scene& scene, const std::string& path) {
  ExpectOld(scene, path);
  ExpectOld(scene, "other.bmp");
}

const PathCase kPathCases[] = {
    // Where it is sound the file is replaced whole, by rename.
    {"ReplacesAFileByRename", "pic.bmp",
     [](const Scene& s, const std::string& p) { MakeFile(s, p); }, AtomicWriteStatus::kOk,
     [](const Scene& s, const std::string& p) {
       ExpectNew(s, p);
       ExpectInode(s, p, false);
     }},
    // The link stays a link; its target gets the picture, by rename in the target's directory
    // (a relative link read against the link's own directory, not the working directory).
    {"SymlinkToAFile", "links/pic.bmp",
     [](const Scene& s, const std::string& p) {
       MakeDirectories(s, "links");
       MakeDirectories(s, "pictures");
       MakeFile(s, "pictures/pic.bmp");
       MakeLink(s, p, "../pictures/pic.bmp");
     },
     AtomicWriteStatus::kOk,
     [](const Scene& s, const std::string& p) {
       ExpectLinkTo(s, p, "../pictures/pic.bmp");
       ExpectNew(s, "pictures/pic.bmp");
       ExpectInode(s, "pictures/pic.bmp", false);
     }},
    // An absolute link to a relative one: each is read against its own directory.
    {"SymlinkChain", "first.bmp",
     [](const Scene& s, const std::string& p) {
       MakeDirectories(s, "links");
       MakeDirectories(s, "pictures");
       MakeFile(s, "pictures/pic.bmp");
       MakeLink(s, "links/second.bmp", "../pictures/pic.bmp");
       MakeLink(s, p, (s / "links/second.bmp").string());
     },
     AtomicWriteStatus::kOk,
     [](const Scene& s, const std::string& p) {
       ExpectLinkTo(s, p, (s / "links/second.bmp").string());
       ExpectLinkTo(s, "links/second.bmp", "../pictures/pic.bmp");
       ExpectNew(s, "pictures/pic.bmp");
     }},
    {"DanglingSymlink", "links/new.bmp",
     [](const Scene& s, const std::string& p) {
       MakeDirectories(s, "links");
       MakeDirectories(s, "pictures");
       MakeLink(s, p, "../pictures/new.bmp");
     },
     AtomicWriteStatus::kOk,
     [](const Scene& s, const std::string& p) {
       ExpectLinkTo(s, p, "../pictures/new.bmp");
       ExpectNew(s, "pictures/new.bmp");
     },
     SizeLimit::kNone, "pictures/new.bmp"},
    {"SymlinkLoop", "loop.bmp",
     [](const Scene& s, const std::string& p) { MakeLink(s, p, "loop.bmp"); },
     AtomicWriteStatus::kInvalidPath,
     [](const Scene& s, const std::string& p) { ExpectLinkTo(s, p, "loop.bmp"); }},
    // Following a link does not skip the check of what it leads to.
    {"SymlinkToAFifo", "link.bmp",
     [](const Scene& s, const std::string& p) {
       ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0644), 0);
       Give(s / "fifo", s.writerUid, s.writerGid);
       MakeLink(s, p, "fifo");
     },
     AtomicWriteStatus::kNotRegularFile,
     [](const Scene& s, const std::string& p) {
       ExpectLinkTo(s, p, "fifo");
       ExpectUntouched(s, "fifo");
     }},
    // As root, a device node was replaced by the picture.
    {"DeviceNode", "null.bmp",
     [](const Scene& s, const std::string& p) {
       if (::mknod((s / p).c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
         GTEST_SKIP() << "cannot make a device node: " << std::strerror(errno);
       }
     },
     AtomicWriteStatus::kNotRegularFile, ExpectUntouched, SizeLimit::kNone, nullptr, 0,
     "only root makes device nodes"},
    // A FIFO is never opened for writing (that would block until a reader came).
    {"Fifo", "fifo.bmp",
     [](const Scene& s, const std::string& p) {
       ASSERT_EQ(::mkfifo((s / p).c_str(), 0666), 0);
       Give(s / p, s.writerUid, s.writerGid);
     },
     AtomicWriteStatus::kNotRegularFile, ExpectUntouched},
    {"Socket", "socket.bmp",
     [](const Scene& s, const std::string& p) {
       const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       const std::string name = (s / p).string();
       ASSERT_LT(name.size(), sizeof address.sun_path);
       std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
       EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
       ::close(fd);
       Give(s / p, s.writerUid, s.writerGid);
     },
     AtomicWriteStatus::kNotRegularFile, ExpectUntouched},
    // A file of the kernel's own (here the writer's process name) is no place for a picture,
    // though it is a writable "regular file" beside which no temporary can be made.
    {"KernelFile", "/proc/self/comm", [](const Scene&, const std::string&) {},
     AtomicWriteStatus::kNotRegularFile, [](const Scene&, const std::string&) {}},
    {"EmptyDirectory", "pic.bmp",
     [](const Scene& s, const std::string& p) { MakeDirectories(s, p); },
     AtomicWriteStatus::kNotRegularFile, ExpectUntouched},
    // The mode was widened to 0644 by the rename.
    {"PrivateMode", "pic.bmp", [](const Scene& s, const std::string& p) { MakeFile(s, p, 0600); },
     AtomicWriteStatus::kOk,
     [](const Scene& s, const std::string& p) {
       ExpectNewFileOf(s, p, 0600, s.writerUid, s.writerGid);
     }},
    {"AnotherOwner", "pic.bmp",
     [](const Scene& s, const std::string& p) {
       MakeFile(s, p, 0640);
       Give(s / p, s.otherUid, s.otherGid);
     },
     AtomicWriteStatus::kOk,
     [](const Scene& s, const std::string& p) {
       ExpectNewFileOf(s, p, 0640, s.otherUid, s.otherGid);
     },
     SizeLimit::kNone, nullptr, 0, "only root can give a file to another user",
     "only root may keep another user as the owner"},
    // Every name of the file sees the new picture: it is written in place.
    {"SecondHardLink", "pic.bmp", MakeHardLinkedPair, AtomicWriteStatus::kOk,
     [](const Scene& s, const std::string& p) {
       ExpectNew(s, p);
       ExpectNew(s, "other.bmp");
       ExpectInode(s, p, true);
     }},
    // No temporary can be made beside the file (root may make one all the same).
    {"ReadOnlyDirectory", "ro/pic.bmp",
     [](const Scene& s, const std::string& p) {
       MakeDirectories(s, "ro");
       MakeFile(s, p);
       ASSERT_EQ(::chmod((s / "ro").c_str(), 0555), 0);
     },
     AtomicWriteStatus::kOk, [](const Scene& s, const std::string& p) { ExpectNew(s, p); }},
    // A sticky directory forbids replacing another user's file, but the file is writable.
    {"StickyDirectoryAnotherUsersFile", "shared/pic.bmp",
     [](const Scene& s, const std::string& p) {
       MakeDirectories(s, "shared");
       Give(s / "shared", s.otherUid, s.otherGid);
       ASSERT_EQ(::chmod((s / "shared").c_str(), 01777), 0);
       MakeFile(s, p, 0666);
       Give(s / p, s.otherUid, s.otherGid);
     },
     AtomicWriteStatus::kOk,
     [](const Scene& s, const std::string& p) {
       ExpectNewFileOf(s, p, 0666, s.otherUid, s.otherGid);
     },
     SizeLimit::kNone, nullptr, 0, "only root can give a file to another user"},
    // Paths at the system's limit: the temporary name made the path too long.
    {"LongestPathExistingFile", std::string(100, 'n') + ".bmp",
     [](const Scene& s, const std::string& p) {
       MakeDirectories(s, fs::path(p).parent_path().string());
       MakeFile(s, p);
     },
     AtomicWriteStatus::kOk, [](const Scene& s, const std::string& p) { ExpectNew(s, p); },
     SizeLimit::kNone, nullptr, 4095},
    {"LongPathNewShortName", "p.bmp",
     [](const Scene& s, const std::string& p) {
       MakeDirectories(s, fs::path(p).parent_path().string());
     },
     AtomicWriteStatus::kOk, [](const Scene& s, const std::string& p) { ExpectNew(s, p); },
     SizeLimit::kNone, "", 4085},
    // A picture larger than the file-size limit: the host was ended by SIGXFSZ.
    {"FileSizeLimitSignalIgnored", "pic.bmp", MakeSizeLimitFile, AtomicWriteStatus::kWriteFailed,
     ExpectOld, SizeLimit::kSignalIgnored},
    {"FileSizeLimitSignalDefault", "pic.bmp", MakeSizeLimitFile, AtomicWriteStatus::kWriteFailed,
     ExpectOld, SizeLimit::kSignalDefault},
    {"FileSizeLimitNewFile", "pic.bmp", [](const Scene&, const std::string&) {},
     AtomicWriteStatus::kWriteFailed, [](const Scene&, const std::string&) {},
     SizeLimit::kSignalDefault},
    // The limit is found before an in-place write begins, so even that keeps the old picture.
    {"FileSizeLimitHardLink", "pic.bmp", MakeHardLinkedPair, AtomicWriteStatus::kWriteFailed,
     ExpectOldPair, SizeLimit::kSignalDefault},
};

// Short descriptions in gtest's messages.
void PrintTo(const PathCase& c, std::ostream* out) {
  *out << c.name;
}
void PrintTo(Writer writer, std::ostream* out) {
  *out << (writer == Writer::kRoot ? "root" : "ordinary user");
}

std::string PathCaseName(const ::testing::TestParamInfo<std::tuple<PathCase, Writer>>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == Writer::kRoot ? "_AsRoot" : "_AsOrdinaryUser");
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputPathTest,
                         ::testing::Combine(::testing::ValuesIn(kPathCases),
                                            ::testing::Values(Writer::kRoot,
                                                              Writer::kOrdinaryUser)),
                         PathCaseName);

}  // namespace
}  // namespace velmora::platform
