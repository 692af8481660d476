// SPDX-License-Identifier: Apache-2.0
// A program that holds a file open the way viewers and virus scanners do, for the picture file's
// tests: it opens the file for reading with the sharing that its second argument names, signals
// that it holds it, and keeps it open until it is told to let go (or for at most 60 s).
//
//   file_holder <path> <sharing> <held-event> <release-event>
//
// The two events are named events the test made. Exit status 0 once it has held the file and let
// go, 2 for a wrong command line, 3 when the file cannot be opened, 4 when the events cannot be
// opened, 5 when no release came in time.
#include <windows.h>

#include <cwchar>

namespace {

struct Sharing {
  const wchar_t* name;
  DWORD flags;
};

// The sharing modes a holder can take.
constexpr Sharing kSharings[] = {
    {L"none", 0},
    {L"read", FILE_SHARE_READ},
    {L"read-write", FILE_SHARE_READ | FILE_SHARE_WRITE},
    {L"read-write-delete", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    return 2;
  }
  const Sharing* sharing = nullptr;
  for (const Sharing& candidate : kSharings) {
    if (std::wcscmp(candidate.name, argv[2]) == 0) {
      sharing = &candidate;
    }
  }
  if (sharing == nullptr) {
    return 2;
  }
  const HANDLE held = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
  const HANDLE release = ::OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
  if (held == nullptr || release == nullptr) {
    return 4;
  }
  const HANDLE file = ::CreateFileW(argv[1], GENERIC_READ, sharing->flags, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return 3;
  }
  ::SetEvent(held);
  const DWORD waited = ::WaitForSingleObject(release, 60000);
  ::CloseHandle(file);
  ::CloseHandle(held);
  ::CloseHandle(release);
  return waited == WAIT_OBJECT_0 ? 0 : 5;
}
