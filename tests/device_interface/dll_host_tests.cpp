// SPDX-License-Identifier: Apache-2.0
// Velmora.dll as a 32-bit Windows host sees it: loaded with LoadLibraryW, every export resolved by
// its undecorated name with GetProcAddress and called with the argument words it declares.
//
// Each call is made in assembly with no clean-up by the caller, so ESP after the call tells how
// many bytes the export itself removed. A __stdcall export removes exactly its arguments (ESP is
// back where it was before the pushes); an export of any other convention leaves a host's stack off
// by the arguments' size on every call. A stand-in DLL with the same seven names in __cdecl shows
// that the check catches that.
//
// The suite runs with LC_ALL=zh_CN.UTF-8, under which Wine's ANSI code page is 936 (GBK), to show
// that a host's narrow path in its code page names the file exactly.
//
// Threads: every test runs on the test's main thread; the library must leave none behind.
#include <windows.h>
// The toolhelp declarations need windows.h before them.
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "build_tree_path.h"
#include "param_name.h"
#include "platform/text_conversion.h"
#include "win32_operator.h"

namespace {

std::wstring VelmoraPath() {
  return velmora::testing::BuildTreePath(VELMORA_LIBRARY_PATH).wstring();
}
[[maybe_unused]] std::wstring CdeclStandInPath() {
  return velmora::testing::BuildTreePath(VELMORA_CDECL_STAND_IN_PATH).wstring();
}

// GetProcAddress as an untyped address (the caller gives it its real type).
void* ExportOf(HMODULE module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

// photograph shows the capture dialog: an operator on a thread of its own closes it as soon as it
// shows, so the call returns.
velmora::tools::OperatorPlan CloseAtOnce() {
  velmora::tools::OperatorPlan plan;
  plan.waitForPicture = false;
  plan.action = velmora::tools::OperatorAction::kClose;
  plan.timeoutMs = 10000;
  return plan;
}

// A loaded DLL, freed when the object goes.
class Module {
 public:
  explicit Module(const std::wstring& path) : m_module(LoadLibraryW(path.c_str())) {}
  ~Module() {
    if (m_module != nullptr) {
      FreeLibrary(m_module);
    }
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  HMODULE Handle() const { return m_module; }
  void* Export(const char* name) const {
    return m_module != nullptr ? ExportOf(m_module, name) : nullptr;
  }

 private:
  HMODULE m_module;
};

struct Call {
  int32_t result = -1;
  // ESP after the call minus ESP before the arguments were pushed.
  int32_t stackDelta = 0;
};

#if defined(__i386__)
// Pushes `words` (the last one first, as a C caller does), calls `function` and takes ESP, with no
// clean-up after the call; then puts ESP back whatever the callee did.
Call CallWithoutCleanup(void* function, const std::vector<intptr_t>& words) {
  Call call;
  const intptr_t* wordData = words.data();
  int32_t count = static_cast<int32_t>(words.size());
  int32_t delta = 0;
  __asm__ __volatile__(
      "movl %%esp, %%esi\n\t"
      "movl %[count], %%ecx\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl -4(%[words],%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *%[function]\n\t"
      "movl %%esp, %[delta]\n\t"
      "subl %%esi, %[delta]\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(call.result), [delta] "=D"(delta), [count] "+d"(count)
      : [function] "b"(function), [words] "D"(wordData)
      : "ecx", "esi", "memory", "cc");
  call.stackDelta = delta;
  return call;
}
#else
// x64 has one calling convention, in which the caller owns the stack: the call is an ordinary one
// with `words` as its arguments, and the stack is balanced by construction.
Call CallWithoutCleanup(void* function, const std::vector<intptr_t>& words) {
  Call call;
  const auto* w = words.data();
  switch (words.size()) {
    case 1:
      call.result = reinterpret_cast<int32_t (*)(intptr_t)>(function)(w[0]);
      break;
    case 2:
      call.result = reinterpret_cast<int32_t (*)(intptr_t, intptr_t)>(function)(w[0], w[1]);
      break;
    case 4:
      call.result = reinterpret_cast<int32_t (*)(intptr_t, intptr_t, intptr_t, intptr_t)>(function)(
          w[0], w[1], w[2], w[3]);
      break;
    default:
      ADD_FAILURE() << "no export takes " << words.size() << " arguments";
      break;
  }
  return call;
}
#endif

struct ExportCase {
  const char* name;
  int words;
};

// The seven exports with their argument counts (the number after the "@" of their symbol / 4).
const ExportCase kExports[] = {
    {"OpenDevice", 2}, {"CloseDevice", 1}, {"getDeviceStatus", 1}, {"photograph", 2},
    {"getMsg", 4},     {"getImageMsg", 4}, {"getDeviceInfo", 2},
};

class ExportConvention : public ::testing::TestWithParam<ExportCase> {
 protected:
  // The arguments for one call: zeros, except photograph's path, a name in the temporary folder.
  std::vector<intptr_t> Words() const {
    std::vector<intptr_t> words(static_cast<size_t>(GetParam().words), 0);
    if (std::string(GetParam().name) == "photograph") {
      words[0] = reinterpret_cast<intptr_t>(m_path.c_str());
    }
    return words;
  }

 private:
  std::string m_path = [] {
    char folder[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "velmora-host-test.jpg";
  }();
};

// A host built for the exports' __stdcall convention keeps its stack through every export.
TEST_P(ExportConvention, VelmoraRemovesExactlyItsArguments) {
  const Module velmora(VelmoraPath());
  ASSERT_NE(velmora.Handle(), nullptr) << "LoadLibraryW failed: " << GetLastError();
  void* function = velmora.Export(GetParam().name);
  ASSERT_NE(function, nullptr) << GetParam().name << " is not exported undecorated";
  const bool photograph = std::string(GetParam().name) == "photograph";
  for (int repeat = 0; repeat < 3; ++repeat) {
    velmora::tools::AutomatedOperator closer;
    if (photograph) {
      closer.Start(CloseAtOnce());
    }
    const Call call = CallWithoutCleanup(function, Words());
    if (photograph) {
      EXPECT_EQ(closer.Finish().outcome, velmora::tools::OperatorOutcome::kClosed);
    }
    EXPECT_EQ(call.stackDelta, 0) << GetParam().name << " left ESP " << call.stackDelta
                                  << " bytes off";
    EXPECT_EQ(call.result, 0);
  }
}

#if defined(__i386__)
// The same check on the __cdecl stand-in: the callee leaves its arguments, the delta shows it.
// (Were the library built so, VelmoraRemovesExactlyItsArguments would fail the same way.)
TEST_P(ExportConvention, CdeclStandInIsCaught) {
  const Module standIn(CdeclStandInPath());
  ASSERT_NE(standIn.Handle(), nullptr) << "LoadLibraryW failed: " << GetLastError();
  void* function = standIn.Export(GetParam().name);
  ASSERT_NE(function, nullptr);
  const Call call = CallWithoutCleanup(function, Words());
  EXPECT_EQ(call.stackDelta, -4 * GetParam().words);
  EXPECT_NE(call.stackDelta, 0);
}
#endif

INSTANTIATE_TEST_SUITE_P(Exports, ExportConvention, ::testing::ValuesIn(kExports),
                         velmora::testing::ParamName());

TEST(ExportTable, AliasesAreTheSameFunctionsAndNoNameIsDecorated) {
  const Module velmora(VelmoraPath());
  ASSERT_NE(velmora.Handle(), nullptr);
  EXPECT_EQ(velmora.Export("getDeviceStatus"), velmora.Export("CloseDevice"));
  EXPECT_EQ(velmora.Export("getImageMsg"), velmora.Export("getMsg"));
  for (const char* decorated : {"photograph@8", "_photograph@8", "OpenDevice@8", "_getMsg@16"}) {
    EXPECT_EQ(velmora.Export(decorated), nullptr) << decorated;
  }
}

int ThreadsOfThisProcess() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return -1;
  }
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  }
  CloseHandle(snapshot);
  return count;
}

// Handles this process holds, from the system's handle list (SystemExtendedHandleInformation):
// Wine's GetProcessHandleCount always answers 0.
int HandlesOfThisProcess() {
  struct HandleEntry {
    void* object;
    ULONG_PTR processId;
    ULONG_PTR handleValue;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG handleAttributes;
    ULONG reserved;
  };
  struct HandleList {
    ULONG_PTR count;
    ULONG_PTR reserved;
    HandleEntry entries[1];
  };
  using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  constexpr ULONG kSystemExtendedHandleInformation = 64;
  constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004L);
  const auto query = reinterpret_cast<QuerySystemInformation>(
      ExportOf(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation"));
  if (query == nullptr) {
    return -1;
  }
  std::vector<ULONG_PTR> buffer(1 << 14);
  LONG status = 0;
  while ((status = query(kSystemExtendedHandleInformation, buffer.data(),
                         static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR)), nullptr)) ==
         kInfoLengthMismatch) {
    buffer.resize(buffer.size() * 2);
  }
  if (status != 0) {
    return -1;
  }
  const auto* list = reinterpret_cast<const HandleList*>(buffer.data());
  int count = 0;
  for (ULONG_PTR i = 0; i < list->count; ++i) {
    count += list->entries[i].processId == GetCurrentProcessId();
  }
  return count;
}

// Load, call, unload, fifty times (after a first cycle): the DLL really goes each time (its module
// is gone), and neither a thread nor a handle of its stays behind (a worker joined under the loader
// lock would hang FreeLibrary instead). The system DLLs it imports are loaded first and kept: their
// first load in a process opens handles of their own for good (the window station, the desktop,
// registry keys).
TEST(LoadAndUnload, FiftyCyclesLeaveNoThreadAndNoHandle) {
  std::vector<HMODULE> systemDlls;
  for (const wchar_t* name :
       {L"user32.dll", L"gdi32.dll", L"ole32.dll", L"oleaut32.dll", L"msvcrt.dll"}) {
    systemDlls.push_back(LoadLibraryW(name));
    ASSERT_NE(systemDlls.back(), nullptr) << "cannot load a system DLL";
  }
  int threadsBefore = 0;
  int handlesBefore = 0;
  char folder[MAX_PATH + 1] = {};
  GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "velmora-cycle-test.jpg";
  using Photograph = int32_t(__stdcall*)(const char*, int32_t);
  using OpenDevice = int32_t(__stdcall*)(int32_t, int32_t);
  for (int cycle = 0; cycle <= 50; ++cycle) {
    if (cycle == 1) {
      // Counted after the first cycle: the thread's first dialog opens the system's window
      // machinery for good (its message queue, the input method, the dialog font's files).
      threadsBefore = ThreadsOfThisProcess();
      handlesBefore = HandlesOfThisProcess();
      ASSERT_GT(threadsBefore, 0);
      ASSERT_GT(handlesBefore, 0);
    }
    const HMODULE module = LoadLibraryW(VelmoraPath().c_str());
    ASSERT_NE(module, nullptr) << "cycle " << cycle << ": " << GetLastError();
    const auto open = reinterpret_cast<OpenDevice>(ExportOf(module, "OpenDevice"));
    const auto photograph = reinterpret_cast<Photograph>(ExportOf(module, "photograph"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(photograph, nullptr);
    EXPECT_EQ(open(0, 0), 0);
    velmora::tools::AutomatedOperator closer;
    closer.Start(CloseAtOnce());
    EXPECT_EQ(photograph(path.c_str(), 0), 0);
    EXPECT_EQ(closer.Finish().outcome, velmora::tools::OperatorOutcome::kClosed);
    ASSERT_TRUE(FreeLibrary(module));
    ASSERT_EQ(GetModuleHandleW(L"Velmora.dll"), nullptr) << "cycle " << cycle << ": still loaded";
  }
  // The system may still be closing a handle of the last dialog's run (Wine ends some of its work
  // asynchronously): the counts must come back within a bound, not at once.
  velmora::tools::WaitUntil(
      [&] {
        return ThreadsOfThisProcess() == threadsBefore && HandlesOfThisProcess() == handlesBefore;
      },
      std::chrono::seconds(5));
  EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
  // A handle the library leaves per cycle shows as 50 or more. Wine itself sometimes opens a few
  // of its own lazily during the cycles on a busy machine (one to six seen on two cores, never
  // growing with the cycles): those are not the library's.
  constexpr int kSystemHandleSlack = 8;
  EXPECT_LE(HandlesOfThisProcess(), handlesBefore + kSystemHandleSlack)
      << "handles before the cycles: " << handlesBefore;
  for (const HMODULE module : systemDlls) {
    FreeLibrary(module);
  }
}

// The simulated camera for the cases that take a picture: the suite's one environment variable
// is the locale, so the camera is chosen here, before the library first looks.
void UseSimulatedCamera() {
  SetEnvironmentVariableW(L"VELMORA_CAMERA", L"simulated");
  _putenv("VELMORA_CAMERA=simulated");
}

// A path in the host's ANSI code page: "照片.jpg" in GBK. photograph converts it with the system
// code page (MultiByteToWideChar(CP_ACP)) and the shutter saves there: the directory must then
// list exactly that name, and the call keeps the host's stack.
TEST(AnsiCodePagePath, GbkPathNamesTheFileExactly) {
  ASSERT_EQ(GetACP(), 936u) << "the suite must run under LC_ALL=zh_CN.UTF-8";
  UseSimulatedCamera();
  wchar_t temp[MAX_PATH + 1] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring folder =
      std::wstring(temp) + L"velmora-gbk-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  // The folder's name is ASCII, so its ANSI bytes are its UTF-16 units.
  std::string narrow(folder.begin(), folder.end());
  narrow += "\\\xd5\xd5\xc6\xac.jpg";

  const std::u16string wide = velmora::platform::SystemCodePageToWide(narrow);
  const std::u16string expected =
      std::u16string(folder.begin(), folder.end()) + u"\\\u7167\u7247.jpg";
  EXPECT_EQ(wide, expected);

  const Module velmora(VelmoraPath());
  ASSERT_NE(velmora.Handle(), nullptr);
  const std::vector<intptr_t> words{reinterpret_cast<intptr_t>(narrow.c_str()), 0};
  velmora::tools::OperatorPlan plan;
  plan.head = velmora::tools::OperatorHead::kSecondary;
  velmora::tools::AutomatedOperator shutter;
  shutter.Start(plan);
  const Call call = CallWithoutCleanup(velmora.Export("photograph"), words);
  EXPECT_EQ(shutter.Finish().outcome, velmora::tools::OperatorOutcome::kShutter);
  EXPECT_EQ(call.stackDelta, 0);
  EXPECT_EQ(call.result, 0);

  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") {
      names.push_back(name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  EXPECT_EQ(names, std::vector<std::wstring>{L"\u7167\u7247.jpg"});

  for (const std::wstring& name : names) {
    DeleteFileW((folder + L"\\" + name).c_str());
  }
  RemoveDirectoryW(folder.c_str());
}

// --- photographs end to end: the simulated camera, the operator working from outside ---

std::vector<uint8_t> ReadBytes(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return bytes;
  }
  bytes.resize(GetFileSize(file, nullptr));
  DWORD read = 0;
  if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
    read = 0;
  }
  bytes.resize(read);
  CloseHandle(file);
  return bytes;
}

struct PictureSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// Width and height from a JPEG's frame header or a BMP's info header; 0 × 0 for anything else.
PictureSize SizeOf(const std::vector<uint8_t>& bytes) {
  if (bytes.size() > 26 && bytes[0] == 'B' && bytes[1] == 'M') {
    int32_t width = 0;
    int32_t height = 0;
    std::memcpy(&width, &bytes[18], 4);
    std::memcpy(&height, &bytes[22], 4);
    return PictureSize{width, height < 0 ? -height : height};
  }
  if (bytes.size() > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
    for (size_t i = 2; i + 9 < bytes.size();) {
      if (bytes[i] != 0xFF) {
        return {};
      }
      const uint8_t marker = bytes[i + 1];
      const size_t length = (size_t{bytes[i + 2]} << 8) | bytes[i + 3];
      if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
        return PictureSize{(bytes[i + 7] << 8) | bytes[i + 8], (bytes[i + 5] << 8) | bytes[i + 6]};
      }
      i += 2 + length;
    }
  }
  return {};
}

std::wstring TemporaryFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, temp);
  return temp;
}

std::string ToAnsi(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                      nullptr, nullptr);
  return narrow;
}

struct PhotographCase {
  const char* name;
  velmora::tools::OperatorHead head;
  velmora::tools::OperatorAction action;
  const wchar_t* fileName;  // in the temporary folder; empty: photograph("")
  velmora::tools::OperatorOutcome outcome;
  bool written;
};

using velmora::tools::OperatorAction;
using velmora::tools::OperatorHead;
using velmora::tools::OperatorOutcome;

const PhotographCase kPhotographCases[] = {
    {"MainHeadUprightAndCropped", OperatorHead::kMain, OperatorAction::kShutter,
     L"velmora-main.jpg", OperatorOutcome::kShutter, true},
    {"SecondaryHeadAsItComes", OperatorHead::kSecondary, OperatorAction::kShutter,
     L"velmora-secondary.bmp", OperatorOutcome::kShutter, true},
    {"CloseBoxWritesNothing", OperatorHead::kMain, OperatorAction::kClose, L"velmora-closed.jpg",
     OperatorOutcome::kClosed, false},
    {"EscapeWritesNothing", OperatorHead::kSecondary, OperatorAction::kEscape,
     L"velmora-escape.jpg", OperatorOutcome::kClosed, false},
    {"NonAsciiPath", OperatorHead::kSecondary, OperatorAction::kShutter,
     L"\u7167\u7247-\u526f\u5934.bmp", OperatorOutcome::kShutter, true},
    {"EmptyPath", OperatorHead::kSecondary, OperatorAction::kShutter, L"",
     OperatorOutcome::kShutter, false},
};

class Photograph : public ::testing::TestWithParam<PhotographCase> {};

// Through the export, with its stack checked: the picture is written exactly when the shutter was
// pressed on a path, in the format and size its head gives.
TEST_P(Photograph, WritesWhatTheOperatorAskedFor) {
  UseSimulatedCamera();
  const PhotographCase& param = GetParam();
  const std::wstring path =
      *param.fileName == L'\0' ? std::wstring() : TemporaryFolder() + param.fileName;
  if (!path.empty()) {
    DeleteFileW(path.c_str());
  }
  const std::string narrow = ToAnsi(path);
  const Module velmora(VelmoraPath());
  ASSERT_NE(velmora.Handle(), nullptr);
  velmora::tools::OperatorPlan plan;
  plan.head = param.head;
  plan.action = param.action;
  velmora::tools::AutomatedOperator person;
  person.Start(plan);
  const Call call = CallWithoutCleanup(velmora.Export("photograph"),
                                       {reinterpret_cast<intptr_t>(narrow.c_str()), 0});
  const velmora::tools::OperatorReport report = person.Finish();
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.stackDelta, 0);
  EXPECT_EQ(report.outcome, param.outcome);
  if (path.empty()) {
    return;
  }
  const std::vector<uint8_t> bytes = ReadBytes(path);
  EXPECT_EQ(!bytes.empty(), param.written);
  if (param.written) {
    const PictureSize size = SizeOf(bytes);
    if (param.head == OperatorHead::kSecondary) {
      EXPECT_EQ(size, (PictureSize{800, 600})) << "saved as it comes";
    } else {
      // Scaled to 800 × 600, then cropped to the page, which stands upright (portrait) on the
      // simulated desk.
      EXPECT_GT(size.width, 200);
      EXPECT_LT(size.width, 800);
      EXPECT_GT(size.height, 200);
      EXPECT_LT(size.height, 600);
      EXPECT_EQ(bytes[0], 0xFF);
    }
  }
  DeleteFileW(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Runs, Photograph, ::testing::ValuesIn(kPhotographCases),
                         velmora::testing::ParamName());

// Two runs in one load: the dialog object is reused, its window made anew, each run starts on the
// secondary head.
TEST(PhotographRuns, TwoRunsInARowEachWriteTheirPicture) {
  UseSimulatedCamera();
  const Module velmora(VelmoraPath());
  ASSERT_NE(velmora.Handle(), nullptr);
  const std::wstring paths[] = {TemporaryFolder() + L"velmora-run-1.jpg",
                                TemporaryFolder() + L"velmora-run-2.bmp"};
  const OperatorHead heads[] = {OperatorHead::kMain, OperatorHead::kSecondary};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    DeleteFileW(paths[run].c_str());
    const std::string narrow = ToAnsi(paths[run]);
    velmora::tools::OperatorPlan plan;
    plan.head = heads[run];
    velmora::tools::AutomatedOperator person;
    person.Start(plan);
    const Call call = CallWithoutCleanup(velmora.Export("photograph"),
                                         {reinterpret_cast<intptr_t>(narrow.c_str()), 0});
    EXPECT_EQ(person.Finish().outcome, OperatorOutcome::kShutter);
    EXPECT_EQ(call.stackDelta, 0);
    const PictureSize size = SizeOf(ReadBytes(paths[run]));
    if (run == 0) {
      EXPECT_LT(size.width, 800);
    } else {
      EXPECT_EQ(size, (PictureSize{800, 600})) << "the second run starts on the secondary head";
    }
    DeleteFileW(paths[run].c_str());
  }
}

// --- hosts that act on a run from another thread ---

// Whether the preview of `dialog` shows a live picture (the bars around it come with every frame).
bool ShowsLivePicture(HWND dialog) {
  velmora::tools::WindowPixels pixels;
  return velmora::tools::ReadWindowPixels(GetDlgItem(dialog, 1002), pixels) &&
         pixels.Count(velmora::tools::kBarColour) > 0;
}

// Fault: the host's FreeLibrary on another thread while the dialog was open unmapped the library
// under the run (a page fault on the camera's thread). The run keeps the library loaded and its
// last act unloads it: the call returns 0 with the stack balanced, and the library is gone after.
TEST(HostThreads, FreeLibraryDuringARunTakesEffectWhenTheCallReturns) {
  UseSimulatedCamera();
  const std::wstring path = TemporaryFolder() + L"velmora-freed-during-run.bmp";
  DeleteFileW(path.c_str());
  const std::string narrow = ToAnsi(path);
  const HMODULE module = LoadLibraryW(VelmoraPath().c_str());
  ASSERT_NE(module, nullptr);
  void* const photograph = ExportOf(module, "photograph");
  ASSERT_NE(photograph, nullptr);

  std::atomic<DWORD> hostThread{0};
  Call call;
  std::thread host([&] {
    hostThread = GetCurrentThreadId();
    call = CallWithoutCleanup(
        photograph, {static_cast<int32_t>(reinterpret_cast<uintptr_t>(narrow.c_str())), 0});
  });
  HWND dialog = nullptr;
  const bool shown = velmora::tools::WaitUntil(
      [&] {
        return hostThread != 0 &&
               (dialog = velmora::tools::FindDialogOfThread(hostThread)) != nullptr;
      },
      std::chrono::seconds(20));
  bool stillLoaded = false;
  bool live = false;
  if (shown) {
    EXPECT_TRUE(FreeLibrary(module));
    stillLoaded = GetModuleHandleW(L"Velmora.dll") == module;
    // The camera goes on delivering frames into the library after the host's release.
    live = velmora::tools::WaitUntil([&] { return ShowsLivePicture(dialog); },
                                     std::chrono::seconds(20));
    PostMessageW(GetDlgItem(dialog, 1001), BM_CLICK, 0, 0);
  }
  if (!velmora::tools::WaitUntil([&] { return dialog == nullptr || !IsWindow(dialog); },
                                 std::chrono::seconds(20))) {
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  }
  host.join();
  ASSERT_TRUE(shown);
  EXPECT_TRUE(stillLoaded) << "the run holds the library";
  EXPECT_TRUE(live);
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.stackDelta, 0);
  EXPECT_EQ(SizeOf(ReadBytes(path)), (PictureSize{800, 600}));
  EXPECT_EQ(GetModuleHandleW(L"Velmora.dll"), nullptr) << "the run's reference was not given back";
  DeleteFileW(path.c_str());
}

using PhotographFunction = int32_t(__stdcall*)(const char*, int32_t);

// Where the thread to be terminated waits: inside its photograph call's dialog loop, in a wait
// that holds none of the system's locks. (A thread terminated at a random point may hold one of
// the window system's own locks, and then every thread that draws or handles a window waits for
// ever, whatever the library does.)
HANDLE g_parked = nullptr;
HANDLE g_never = nullptr;
const UINT kPark = RegisterWindowMessageW(L"velmora-test-park");

LRESULT CALLBACK ParkingHook(int code, WPARAM wParam, LPARAM lParam) {
  const auto* msg = reinterpret_cast<const MSG*>(lParam);
  if (code == HC_ACTION && wParam == PM_REMOVE && msg->message == kPark) {
    SetEvent(g_parked);
    WaitForSingleObject(g_never, INFINITE);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The thread the host ends with TerminateThread while its photograph call shows the dialog.
DWORD WINAPI CallAndPark(void* photograph) {
  const HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, &ParkingHook, nullptr, GetCurrentThreadId());
  static const char kPath[] = "";
  const int32_t result = reinterpret_cast<PhotographFunction>(photograph)(kPath, 0);
  UnhookWindowsHookEx(hook);
  return static_cast<DWORD>(result);
}

// Fault: after TerminateThread on a thread inside photograph, every later call returned 0 at once,
// without a dialog. The next call takes the ended run's place and takes its picture; the ended
// run's hold on the library goes with it, so the host's FreeLibrary still unloads the library.
TEST(HostThreads, ACallAfterTheCallingThreadWasTerminatedRuns) {
  UseSimulatedCamera();
  const std::wstring path = TemporaryFolder() + L"velmora-after-terminate.bmp";
  DeleteFileW(path.c_str());
  const std::string narrow = ToAnsi(path);
  const HMODULE module = LoadLibraryW(VelmoraPath().c_str());
  ASSERT_NE(module, nullptr);
  void* const photograph = ExportOf(module, "photograph");
  ASSERT_NE(photograph, nullptr);

  g_parked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD victimId = 0;
  const HANDLE victim = CreateThread(nullptr, 0, &CallAndPark, photograph, 0, &victimId);
  ASSERT_NE(victim, nullptr);
  HWND dialog = nullptr;
  const bool shown = velmora::tools::WaitUntil(
      [&] { return (dialog = velmora::tools::FindDialogOfThread(victimId)) != nullptr; },
      std::chrono::seconds(20));
  const bool parked =
      shown && PostMessageW(dialog, kPark, 0, 0) && WaitForSingleObject(g_parked, 20000) == 0;
  ASSERT_TRUE(TerminateThread(victim, 99));
  ASSERT_EQ(WaitForSingleObject(victim, 20000), WAIT_OBJECT_0);
  CloseHandle(victim);
  CloseHandle(g_parked);
  CloseHandle(g_never);
  ASSERT_TRUE(shown);
  ASSERT_TRUE(parked);

  velmora::tools::OperatorPlan plan;
  plan.head = OperatorHead::kSecondary;
  velmora::tools::AutomatedOperator person;
  ::testing::internal::CaptureStderr();
  person.Start(plan);
  const Call call = CallWithoutCleanup(
      photograph, {static_cast<int32_t>(reinterpret_cast<uintptr_t>(narrow.c_str())), 0});
  const OperatorOutcome outcome = person.Finish().outcome;
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome, OperatorOutcome::kShutter);
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.stackDelta, 0);
  EXPECT_EQ(SizeOf(ReadBytes(path)), (PictureSize{800, 600}));
  EXPECT_NE(lines.find("velmora: the thread of an earlier photograph call ended"),
            std::string::npos)
      << lines;
  DeleteFileW(path.c_str());
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(L"Velmora.dll"), nullptr);
}

// StartHead=main with AutoCapture and Method=adaptive, from a velmora.ini beside a copy of the
// DLL, on the simulated wooden desk: each run opens on the main head and takes the page's picture
// by itself, upright and cropped by the adaptive detector, with no operator at all. A watchdog
// closes a dialog still open after 20 s (a run that opened on the secondary head would wait for
// a click for ever), so a fault fails the case instead of hanging it.
TEST(OptionsBesideTheLibrary, StartHeadMainTakesThePicturesByItself) {
  UseSimulatedCamera();
  SetEnvironmentVariableW(L"VELMORA_SIM_DESK", L"wood");
  const std::wstring folder =
      TemporaryFolder() + L"velmora-options-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring library = folder + L"\\Velmora.dll";
  const std::wstring options = folder + L"\\velmora.ini";
  ASSERT_TRUE(CopyFileW(VelmoraPath().c_str(), library.c_str(), FALSE));
  {
    const char text[] =
        "[capture]\r\nStartHead=main\r\nAutoCapture=300\r\n[detection]\r\n"
        "Method=adaptive\r\n";
    const HANDLE file =
        CreateFileW(options.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, text, sizeof text - 1, &written, nullptr);
    CloseHandle(file);
  }
  {
    const Module velmora(library);
    ASSERT_NE(velmora.Handle(), nullptr);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run + 1));
      const std::wstring path = folder + L"\\run" + std::to_wstring(run) + L".bmp";
      const std::string narrow = ToAnsi(path);
      const DWORD dialogThread = GetCurrentThreadId();
      HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      bool closedByWatchdog = false;
      std::thread watchdog([&] {
        if (WaitForSingleObject(finished, 20000) == WAIT_TIMEOUT) {
          if (const HWND dialog = velmora::tools::FindDialogOfThread(dialogThread)) {
            closedByWatchdog = true;
            PostMessageW(dialog, WM_CLOSE, 0, 0);
          }
        }
      });
      const Call call = CallWithoutCleanup(
          velmora.Export("photograph"),
          {static_cast<int32_t>(reinterpret_cast<uintptr_t>(narrow.c_str())), 0});
      SetEvent(finished);
      watchdog.join();
      CloseHandle(finished);
      EXPECT_EQ(call.result, 0);
      EXPECT_FALSE(closedByWatchdog) << "the run did not take its picture by itself";
      const PictureSize size = SizeOf(ReadBytes(path));
      // The simulated A4 page in landscape, halved and warped upright: about 661 x 466 (the whole
      // image of the secondary head is 800 x 600, the classic rules' picture of a wooden desk
      // 784 x 588).
      EXPECT_NEAR(size.width, 661, 12);
      EXPECT_NEAR(size.height, 466, 12);
      DeleteFileW(path.c_str());
    }
  }
  SetEnvironmentVariableW(L"VELMORA_SIM_DESK", nullptr);
  DeleteFileW(options.c_str());
  DeleteFileW(library.c_str());
  RemoveDirectoryW(folder.c_str());
}

// The signature of a 24-bit BMP picture as picture_signature.py writes it: width and height, then
// the mean of each channel over each 8 × 8 block, rows of blocks top first. Empty when the bytes
// are not such a picture.
std::vector<int32_t> SignatureOf(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M' || bytes[28] != 24) {
    return {};
  }
  uint32_t offset = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::memcpy(&offset, &bytes[10], 4);
  std::memcpy(&width, &bytes[18], 4);
  std::memcpy(&height, &bytes[22], 4);
  const bool bottomUp = height > 0;
  height = height < 0 ? -height : height;
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  if (width <= 0 || offset + stride * static_cast<size_t>(height) > bytes.size()) {
    return {};
  }
  std::vector<int32_t> signature{width, height};
  constexpr int32_t kBlock = 8;
  for (int32_t by = 0; by < height; by += kBlock) {
    for (int32_t bx = 0; bx < width; bx += kBlock) {
      int64_t sums[3] = {0, 0, 0};
      int64_t count = 0;
      for (int32_t y = by; y < std::min(by + kBlock, height); ++y) {
        const size_t row = offset + stride * static_cast<size_t>(bottomUp ? height - 1 - y : y);
        for (int32_t x = bx; x < std::min(bx + kBlock, width); ++x, ++count) {
          for (int c = 0; c < 3; ++c) {
            sums[c] += bytes[row + static_cast<size_t>(x) * 3 + static_cast<size_t>(c)];
          }
        }
      }
      for (const int64_t sum : sums) {
        // Python's round: halves to even.
        const double mean = static_cast<double>(sum) / static_cast<double>(count);
        signature.push_back(static_cast<int32_t>(std::nearbyint(mean)));
      }
    }
  }
  return signature;
}

std::vector<int32_t> ReadSignature(const std::filesystem::path& path) {
  std::vector<int32_t> values;
  FILE* file = _wfopen(path.c_str(), L"r");
  if (file == nullptr) {
    return values;
  }
  int value = 0;
  while (std::fscanf(file, "%d", &value) == 1) {
    values.push_back(value);
  }
  std::fclose(file);
  return values;
}

// The main-head picture of the simulated page is the Linux build's picture of the same simulated
// frame: the same size to the pixel, and every 8 × 8 block's colour within 3 levels (the two
// builds' OpenCV differ in the last bit here and there, and the box is found on a live frame).
TEST(LinuxPicture, MainHeadPictureMatchesTheLinuxBuilds) {
  UseSimulatedCamera();
  const std::filesystem::path signature =
      velmora::testing::BuildTreePath(VELMORA_LINUX_SIGNATURE_PATH);
  const std::vector<int32_t> reference = ReadSignature(signature);
  ASSERT_GT(reference.size(), 2u) << "cannot read " << signature.string();
  const std::wstring path = TemporaryFolder() + L"velmora-main-reference.bmp";
  DeleteFileW(path.c_str());
  const std::string narrow = ToAnsi(path);
  const Module velmora(VelmoraPath());
  ASSERT_NE(velmora.Handle(), nullptr);
  velmora::tools::AutomatedOperator person;
  person.Start(velmora::tools::OperatorPlan{});
  const Call call = CallWithoutCleanup(velmora.Export("photograph"),
                                       {reinterpret_cast<intptr_t>(narrow.c_str()), 0});
  EXPECT_EQ(person.Finish().outcome, OperatorOutcome::kShutter);
  EXPECT_EQ(call.stackDelta, 0);
  const std::vector<int32_t> windows = SignatureOf(ReadBytes(path));
  DeleteFileW(path.c_str());
  ASSERT_EQ(windows.size(), reference.size());
  EXPECT_EQ(windows[0], reference[0]) << "width";
  EXPECT_EQ(windows[1], reference[1]) << "height";
  int32_t worst = 0;
  for (size_t i = 2; i < reference.size(); ++i) {
    worst = std::max(worst, std::abs(windows[i] - reference[i]));
  }
  EXPECT_LE(worst, 3) << "largest difference of a block's channel mean";
}

}  // namespace
