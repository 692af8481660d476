// SPDX-License-Identifier: Apache-2.0
// The Windows platform layer: the tick, the module's directory, the ANSI code page conversions,
// thread names, the picture file's replacement rules and the image encoder's COM apartments.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "param_name.h"
#include "platform/atomic_file.h"
#include "platform/exit_list.h"
#include "platform/file_name.h"
#include "platform/image_encoder.h"
#include "platform/module_directory.h"
#include "platform/text_conversion.h"
#include "platform/thread_name.h"
#include "platform/tick_counter.h"

namespace velmora::platform {
namespace {

std::u16string Wide(const std::wstring& text) {
  return std::u16string(text.begin(), text.end());
}

// A private directory under the system's temporary directory, removed with its contents.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    static std::atomic<int> counter{0};
    std::error_code error;
    m_path = std::filesystem::temp_directory_path(error) /
             (L"velmora-win32-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
              std::to_wstring(counter++));
    if (!std::filesystem::create_directory(m_path, error)) {
      ADD_FAILURE() << "cannot make a temporary directory";
    }
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_path, ignored)) {
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(m_path, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  std::wstring Name(const std::wstring& name) const { return (m_path / name).wstring(); }
  std::set<std::wstring> Entries() const {
    std::set<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
      names.insert(entry.path().filename().wstring());
    }
    return names;
  }

 private:
  std::filesystem::path m_path;
};

// The whole file, or "(none)" when it cannot be opened.
std::string ReadAll(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return "(none)";
  }
  std::string text;
  char buffer[4096];
  DWORD count = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    text.append(buffer, count);
  }
  ::CloseHandle(file);
  return text;
}

void WriteAll(const std::wstring& path, const std::string& text) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  ::CloseHandle(file);
}

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

const int kAnchor = 0;

uint32_t FixedTick() {
  return 0xFFFFFFF0u;
}

TEST(TickCount, FollowsGetTickCountAndTheTestSource) {
  const DWORD before = ::GetTickCount();
  const uint32_t tick = TickCount();
  const DWORD after = ::GetTickCount();
  EXPECT_LE(tick - before, after - before);
  SetTickSourceForTesting(&FixedTick);
  EXPECT_EQ(TickCount(), 0xFFFFFFF0u);
  SetTickSourceForTesting(nullptr);
  EXPECT_LE(TickCount() - before, ::GetTickCount() - before);
}

// Catches the host's module (or the current directory) taken for the library's.
TEST(ModuleDirectory, IsTheDirectoryOfTheModuleHoldingTheAddress) {
  wchar_t executable[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameW(nullptr, executable, MAX_PATH), 0u);
  const std::wstring expected = std::filesystem::path(executable).parent_path().wstring();
  // Statically linked: the library's code is in the test executable.
  EXPECT_EQ(LibraryDirectoryPath().wstring(), expected);
  EXPECT_EQ(ModuleDirectory(&kAnchor), Wide(expected));

  const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  wchar_t kernelPath[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameW(kernel32, kernelPath, MAX_PATH), 0u);
  const auto inKernel32 = reinterpret_cast<const void*>(::GetProcAddress(kernel32, "GetTickCount"));
  EXPECT_EQ(ModuleDirectory(inKernel32),
            Wide(std::filesystem::path(kernelPath).parent_path().wstring()));

  const int onTheStack = 0;
  EXPECT_EQ(ModuleDirectory(&onTheStack), u"");
}

TEST(ModuleDirectory, JoinsNamesAndReadsOnlyRegularFiles) {
  TemporaryDirectory directory;
  const NativePath base = std::filesystem::path(directory.Name(L""));
  const NativePath file = JoinFileName(base.parent_path(), u"\u8bbe\u7f6e.info");
  EXPECT_EQ(file.wstring(), base.parent_path().wstring() + L"\\\u8bbe\u7f6e.info");
  EXPECT_EQ(JoinFileName(L"C:\\", u"a.info").wstring(), L"C:\\a.info");  // no doubled separator
  EXPECT_EQ(JoinFileName(L"", u"a.info"), NativePath());
  WriteAll(file.wstring(), "0123456789");
  EXPECT_EQ(ReadFileHead(file, 4), (std::vector<uint8_t>{'0', '1', '2', '3'}));
  EXPECT_EQ(ReadFileHead(file, 100)->size(), 10u);
  EXPECT_EQ(ReadFileHead(base.parent_path(), 4), std::nullopt);  // a directory
  EXPECT_EQ(ReadFileHead(L"NUL", 4), std::nullopt);              // a device
  EXPECT_EQ(ReadFileHead(base.parent_path() / L"missing", 4), std::nullopt);
}

TEST(ExitList, TheInitialThreadIsTheOneMainRunsOn) {
  EXPECT_TRUE(OnInitialThread());
  bool onWorker = true;
  std::thread worker([&] { onWorker = OnInitialThread(); });
  worker.join();
  EXPECT_FALSE(onWorker);
}

TEST(TextConversion, SystemCodePageIsTheAnsiCodePage) {
  const UINT acp = ::GetACP();
  EXPECT_EQ(EnvironmentCodeSet(), acp == CP_UTF8 ? "UTF-8" : "CP" + std::to_string(acp));
  // Every ANSI code page holds ASCII, and an empty string stays empty.
  EXPECT_EQ(SystemCodePageToWide("C:\\photo.jpg"), u"C:\\photo.jpg");
  EXPECT_EQ(WideToSystemCodePage(u"C:\\photo.jpg"), "C:\\photo.jpg");
  EXPECT_EQ(SystemCodePageToWide(""), u"");
  // What MultiByteToWideChar(CP_ACP) makes of bytes that are text of the code page, the
  // conversion gives too, and the bytes come back unchanged.
  const std::string high = "\xc4\xe3";
  const int length =
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, high.data(), 2, nullptr, 0);
  if (length > 0) {
    std::wstring expected(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, high.data(), 2, expected.data(), length);
    EXPECT_EQ(SystemCodePageToWide(high), Wide(expected));
    EXPECT_EQ(WideToSystemCodePage(SystemCodePageToWide(high)), high);
  }
}

struct CodePageCase {
  const char* name;
  const char* codeSet;
  std::string narrow;
  std::u16string wide;
};

class CodePageTest : public ::testing::TestWithParam<CodePageCase> {};

// Catches a code set name mapped to the wrong code page, or a conversion that loses the bytes.
TEST_P(CodePageTest, ConvertsAndRoundTrips) {
  EXPECT_EQ(NarrowToWide(GetParam().narrow, GetParam().codeSet), GetParam().wide);
  EXPECT_EQ(WideToNarrow(GetParam().wide, GetParam().codeSet), GetParam().narrow);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodePageTest,
    ::testing::Values(
        CodePageCase{"Gb18030", "GB18030", "\xd5\xfb\xd2\xb3.png", u"\u6574\u9875.png"},
        CodePageCase{"Gbk", "GBK", "\xd5\xd5\xc6\xac", u"\u7167\u7247"},
        CodePageCase{"Cp936", "CP936", "\xd5\xd5\xc6\xac", u"\u7167\u7247"},
        CodePageCase{"Latin1", "ISO-8859-1", "caf\xe9.jpg", u"caf\u00e9.jpg"},
        CodePageCase{"Windows1252Euro", "WINDOWS-1252", "\x80", u"\u20ac"},
        CodePageCase{"ShiftJis", "SHIFT_JIS", "\x8e\xca\x90\x5e", u"\u5199\u771f"},
        CodePageCase{"Utf8", "UTF-8", "\xe6\x95\xb4.png", u"\u6574.png"},
        CodePageCase{"UnknownMeansUtf8", "NO-SUCH-CODESET", "\xe6\x95\xb4.png", u"\u6574.png"}),
    velmora::testing::ParamName());

// Four GB18030 bytes for a character outside the BMP need the system's GB18030 tables, which
// Wine 8 lacks (GB18030 is then read as its two-byte part, code page 936).
TEST(TextConversion, Gb18030SupplementaryWhereTheSystemHasIt) {
  if (!::IsValidCodePage(54936)) {
    EXPECT_EQ(NarrowToWide("\x94\x39\xe2\x31", "GB18030"), u"");
    GTEST_SKIP() << "no code page 54936 here";
  }
  EXPECT_EQ(NarrowToWide("\x94\x39\xe2\x31", "GB18030"), u"\U0001F4F7");
  EXPECT_EQ(WideToNarrow(u"\U0001F4F7", "GB18030"), "\x94\x39\xe2\x31");
}

TEST(TextConversion, InvalidTextIsEmptyAndUnrepresentableTextIsUtf8) {
  EXPECT_EQ(NarrowToWide("a\x81", "GBK"), u"");        // a lead byte without its trail
  EXPECT_EQ(NarrowToWide("a\x81\x20", "CP936"), u"");  // a trail byte out of range
  EXPECT_EQ(NarrowToWide("a\xc0\xaf", "UTF-8"), u"");  // an overlong form
  EXPECT_EQ(WideToNarrow(u"\u6574", "WINDOWS-1252"), "\xe6\x95\xb4");
  EXPECT_EQ(WideToNarrow(std::u16string(1, char16_t{0xD800}), "GBK"), "\xef\xbf\xbd");
  // No best-fit look-alike: U+0100 is not 'A' in code page 1252.
  EXPECT_EQ(WideToNarrow(u"\u0100", "CP1252"), "\xc4\x80");
}

TEST(ThreadName, SetsTheDescriptionWhereTheSystemHasOne) {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const FARPROC found =
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
  std::wstring description;
  std::thread worker([&] {
    NameCurrentThread("velmora-test");
    if (found != nullptr) {
      GetDescription get = nullptr;
      std::memcpy(&get, &found, sizeof get);
      PWSTR text = nullptr;
      if (SUCCEEDED(get(::GetCurrentThread(), &text)) && text != nullptr) {
        description = text;
        ::LocalFree(text);
      }
    }
  });
  worker.join();
  if (found == nullptr) {
    GTEST_SKIP() << "this system has no thread descriptions";
  }
  EXPECT_EQ(description, L"velmora-test");
}

// What stands at the path before the write, and what the write must do there.
enum class Setup { kNothing, kFile, kHardLinked, kDirectory, kReadOnlyFile, kMissingDirectory };

struct WriteCase {
  const char* name;
  Setup setup;
  AtomicWriteStatus status;
  bool written;   // the path holds the new bytes afterwards
  bool sameFile;  // the file at the path is the one that was there (written in place)
};

class WriteFileTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteFileTest, FollowsTheRulesForWhatStandsThere) {
  const WriteCase& c = GetParam();
  TemporaryDirectory directory;
  const std::wstring path = directory.Name(L"\u7167\u7247.bmp");
  const std::wstring other = directory.Name(L"other.bmp");
  std::set<std::wstring> entries;
  switch (c.setup) {
    case Setup::kNothing:
      entries = {L"\u7167\u7247.bmp"};
      break;
    case Setup::kFile:
    case Setup::kReadOnlyFile:
      WriteAll(path, "old picture");
      if (c.setup == Setup::kReadOnlyFile) {
        ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
      }
      entries = {L"\u7167\u7247.bmp"};
      break;
    case Setup::kHardLinked:
      WriteAll(path, "old picture");
      ASSERT_TRUE(::CreateHardLinkW(other.c_str(), path.c_str(), nullptr));
      entries = {L"\u7167\u7247.bmp", L"other.bmp"};
      break;
    case Setup::kDirectory:
      ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr));
      entries = {L"\u7167\u7247.bmp"};
      break;
    case Setup::kMissingDirectory:
      break;
  }
  const std::wstring target =
      c.setup == Setup::kMissingDirectory ? directory.Name(L"missing\\a.bmp") : path;
  const std::optional<FileIdentity> before = IdentifyFile(Wide(target));

  EXPECT_EQ(WriteFileAtomically(Wide(target), Bytes("new picture")), c.status);

  // No temporary file is left behind on any path.
  EXPECT_EQ(directory.Entries(), entries);
  if (c.written) {
    EXPECT_EQ(ReadAll(target), "new picture");
  } else if (c.setup == Setup::kFile || c.setup == Setup::kReadOnlyFile) {
    EXPECT_EQ(ReadAll(target), "old picture");
  }
  if (c.setup == Setup::kHardLinked) {
    EXPECT_EQ(ReadAll(other), "new picture");  // every name sees the new picture
  }
  if (c.sameFile) {
    const std::optional<FileIdentity> after = IdentifyFile(Wide(target));
    ASSERT_EQ(after.has_value(), before.has_value());
    if (before.has_value()) {
      EXPECT_EQ(after->device, before->device);
      EXPECT_EQ(after->inode, before->inode);
    }
  }
  if (c.setup == Setup::kDirectory) {
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(path)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFileTest,
    ::testing::Values(WriteCase{"NewFile", Setup::kNothing, AtomicWriteStatus::kOk, true, false},
                      WriteCase{"ReplacesFile", Setup::kFile, AtomicWriteStatus::kOk, true, false},
                      WriteCase{"HardLinkWrittenInPlace", Setup::kHardLinked,
                                AtomicWriteStatus::kOk, true, true},
                      WriteCase{"DirectoryNeverReplaced", Setup::kDirectory,
                                AtomicWriteStatus::kNotRegularFile, false, true},
                      // Neither replaced nor written in place: the read-only mark is kept.
                      WriteCase{"ReadOnlyFileKept", Setup::kReadOnlyFile,
                                AtomicWriteStatus::kCreateFailed, false, true},
                      WriteCase{"MissingDirectory", Setup::kMissingDirectory,
                                AtomicWriteStatus::kCreateFailed, false, false}),
    velmora::testing::ParamName());

// The holder program beside this test (file_holder_win32.cpp).
std::wstring HolderProgram() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"file_holder.exe";
}

// Another process that holds a file open for reading with the sharing named, from construction
// until Release.
class FileHolder {
 public:
  FileHolder(const std::wstring& path, const wchar_t* sharing) {
    static std::atomic<int> counter{0};
    const std::wstring stem = L"velmora-holder-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++);
    m_held = ::CreateEventW(nullptr, TRUE, FALSE, (stem + L"-held").c_str());
    m_release = ::CreateEventW(nullptr, TRUE, FALSE, (stem + L"-release").c_str());
    std::wstring command = L"\"" + HolderProgram() + L"\" \"" + path + L"\" " + sharing + L" " +
                           stem + L"-held " + stem + L"-release";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (m_held == nullptr || m_release == nullptr ||
        !::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
      return;
    }
    ::CloseHandle(process.hThread);
    m_process = process.hProcess;
    const HANDLE waits[2] = {m_held, m_process};
    m_holding = ::WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
  }
  ~FileHolder() {
    Release();
    for (const HANDLE handle : {m_process, m_held, m_release}) {
      if (handle != nullptr) {
        ::CloseHandle(handle);
      }
    }
  }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  bool Holding() const { return m_holding; }

  // Lets go of the file and waits for the holder to end: its exit status, 0 when it held the file
  // and let go.
  DWORD Release() {
    DWORD status = 1;
    if (m_process != nullptr) {
      ::SetEvent(m_release);
      if (::WaitForSingleObject(m_process, 30000) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(m_process, &status);
      }
    }
    return status;
  }

 private:
  HANDLE m_held = nullptr;
  HANDLE m_release = nullptr;
  HANDLE m_process = nullptr;
  bool m_holding = false;
};

// The old picture held open by another program, as viewers and virus scanners hold files.
struct HeldCase {
  const char* name;
  const wchar_t* sharing;  // the holder's, as file_holder names it
  AtomicWriteStatus status;
  bool written;  // the path holds the new picture afterwards; else the old one, untouched
};

class HeldFileTest : public ::testing::TestWithParam<HeldCase> {};

// Fault: with read and write sharing but no delete sharing the replacement fails (error 32) and
// the old picture stayed at the path as if it were the new one.
TEST_P(HeldFileTest, WritesWhereTheHolderLetsItAndElseChangesNothing) {
  const HeldCase& c = GetParam();
  TemporaryDirectory directory;
  const std::wstring path = directory.Name(L"held.jpg");
  WriteAll(path, "old picture");
  const std::optional<FileIdentity> before = IdentifyFile(Wide(path));
  ASSERT_TRUE(before.has_value());
  {
    FileHolder holder(path, c.sharing);
    ASSERT_TRUE(holder.Holding()) << "the holder did not open the file";
    EXPECT_EQ(WriteFileAtomically(Wide(path), Bytes("new picture")), c.status);
    EXPECT_EQ(holder.Release(), 0u);
  }
  // Neither the temporary nor the replaced file's backup is left.
  EXPECT_EQ(directory.Entries(), std::set<std::wstring>{L"held.jpg"});
  EXPECT_EQ(ReadAll(path), c.written ? "new picture" : "old picture");
  if (!c.written) {
    EXPECT_EQ(IdentifyFile(Wide(path)), before) << "the old file must not look rewritten";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sharing, HeldFileTest,
    ::testing::Values(HeldCase{"None", L"none", AtomicWriteStatus::kInUse, false},
                      HeldCase{"Read", L"read", AtomicWriteStatus::kInUse, false},
                      HeldCase{"ReadWrite", L"read-write", AtomicWriteStatus::kOk, true},
                      HeldCase{"ReadWriteDelete", L"read-write-delete", AtomicWriteStatus::kOk,
                               true}),
    velmora::testing::ParamName());

TEST(WriteFile, RefusesDevicesAndNamesWithoutAFile) {
  EXPECT_EQ(WriteFileAtomically(u"NUL", Bytes("x")), AtomicWriteStatus::kNotRegularFile);
  EXPECT_EQ(WriteFileAtomically(u"", Bytes("x")), AtomicWriteStatus::kInvalidPath);
  EXPECT_EQ(WriteFileAtomically(u"C:\\dir\\", Bytes("x")), AtomicWriteStatus::kInvalidPath);
  EXPECT_EQ(WriteFileAtomically(u"C:\\dir\\..", Bytes("x")), AtomicWriteStatus::kInvalidPath);
  EXPECT_EQ(WriteFileAtomically(std::u16string(u"a\0b.bmp", 7), Bytes("x")),
            AtomicWriteStatus::kInvalidPath);
}

// The name Windows stores: the last component's trailing dots and spaces go, nothing else.
struct StoredNameCase {
  const char* name;
  std::u16string path;
  std::u16string stored;
};

class StoredFileNameTest : public ::testing::TestWithParam<StoredNameCase> {};

TEST_P(StoredFileNameTest, DropsWhatTheSystemDrops) {
  EXPECT_EQ(StoredFileName(GetParam().path), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredFileNameTest,
    ::testing::Values(
        StoredNameCase{"Plain", u"C:\\d\\a.jpg", u"C:\\d\\a.jpg"},
        StoredNameCase{"TrailingDot", u"C:\\d\\a.jpg.", u"C:\\d\\a.jpg"},
        StoredNameCase{"DotsAndSpaces", u"d/a.png. . ", u"d/a.png"},
        StoredNameCase{"OnlyTheLastComponent", u"C:\\d. \\a.jpg", u"C:\\d. \\a.jpg"},
        StoredNameCase{"RelativeToADrive", u"C:a.tif.", u"C:a.tif"},
        StoredNameCase{"NavigationKept", u"C:\\d\\..", u"C:\\d\\.."},
        // Nothing is left of the name: the path names a directory, which is never written.
        StoredNameCase{"OnlyDots", u"C:\\d\\...", u"C:\\d\\"},
        StoredNameCase{"VerbatimPathKeepsThem", u"\\\\?\\C:\\a.jpg.", u"\\\\?\\C:\\a.jpg."}),
    velmora::testing::ParamName());

// A path at the system's limit leaves no room for a longer temporary name: the file is written
// in place (an existing one) or made directly (a new one), never refused.
TEST(WriteFile, PathAtTheLengthLimitIsWritten) {
  TemporaryDirectory directory;
  const std::wstring prefix = directory.Name(L"");
  ASSERT_LT(prefix.size() + 10, size_t{MAX_PATH - 1});
  const std::wstring path = prefix + std::wstring(MAX_PATH - 1 - prefix.size() - 4, L'p') + L".bmp";
  ASSERT_EQ(path.size(), size_t{MAX_PATH - 1});
  EXPECT_EQ(WriteFileAtomically(Wide(path), Bytes("first")), AtomicWriteStatus::kOk);
  EXPECT_EQ(ReadAll(path), "first");
  EXPECT_EQ(WriteFileAtomically(Wide(path), Bytes("second, longer")), AtomicWriteStatus::kOk);
  EXPECT_EQ(ReadAll(path), "second, longer");
  EXPECT_EQ(WriteFileAtomically(Wide(path), Bytes("3")), AtomicWriteStatus::kOk);
  EXPECT_EQ(ReadAll(path), "3");  // a shorter picture leaves no tail of the old one
  EXPECT_EQ(directory.Entries().size(), 1u);
}

// A symbolic link is followed: its target gets the picture and the link stays a link.
TEST(WriteFile, FollowsASymbolicLink) {
  TemporaryDirectory directory;
  const std::wstring target = directory.Name(L"target.png");
  const std::wstring link = directory.Name(L"link.png");
  WriteAll(target, "old picture");
  // Wine 8 reports success without making a link: only a link that is there is tested.
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      ::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no symbolic links here";
  }
  EXPECT_EQ(WriteFileAtomically(Wide(link), Bytes("new picture")), AtomicWriteStatus::kOk);
  EXPECT_EQ(ReadAll(target), "new picture");
  EXPECT_NE(::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(directory.Entries(), (std::set<std::wstring>{L"link.png", L"target.png"}));
}

// Runs `body` on a new thread that first enters `apartment` (or none for -1) and reports what
// CoInitializeEx says afterwards for the same apartment kind the encoder uses.
HRESULT ApartmentAfterEncode(int apartment) {
  HRESULT afterwards = E_FAIL;
  std::thread worker([&] {
    const HRESULT entered =
        apartment >= 0 ? ::CoInitializeEx(nullptr, static_cast<DWORD>(apartment)) : E_FAIL;
    const uint8_t pixels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<uint8_t> encoded;
    EXPECT_EQ(EncodeImage(PixelView{pixels, 2, 2, 3, 6}, ImageFormat::kPng, 0, encoded),
              EncodeStatus::kOk);
    afterwards = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(afterwards)) {
      ::CoUninitialize();
    }
    if (SUCCEEDED(entered)) {
      ::CoUninitialize();
    }
  });
  worker.join();
  return afterwards;
}

// Catches an encoder that changes the host thread's apartment or leaves COM initialised.
TEST(ImageEncoderCom, LeavesTheThreadsApartmentAsItWas) {
  EXPECT_EQ(ApartmentAfterEncode(-1), S_OK);  // still no apartment: the encode undid its own
  EXPECT_EQ(ApartmentAfterEncode(COINIT_APARTMENTTHREADED), S_FALSE);         // still the same STA
  EXPECT_EQ(ApartmentAfterEncode(COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);  // still the MTA
}

}  // namespace
}  // namespace velmora::platform
