// SPDX-License-Identifier: Apache-2.0
#include "thread_count.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace velmora::testing {
namespace {

using ThreadId = unsigned long;

ThreadId CurrentThreadId() {
#ifdef _WIN32
  return GetCurrentThreadId();
#else
  // The kernel's thread id, because /proc/self/task names its entries by it; a pthread_t would not
  // match.
  return static_cast<ThreadId>(syscall(SYS_gettid));
#endif
}

// The threads of this process; with `only`, whether that thread is among them (0 or 1).
int CountThreads(ThreadId only = 0) {
  int count = 0;
#ifdef _WIN32
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return -1;
  }
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // The snapshot lists the threads of the whole system, so the owning process is compared; each
    // match adds 1.
    count += entry.th32OwnerProcessID == GetCurrentProcessId() &&
             (only == 0 || entry.th32ThreadID == only);
  }
  CloseHandle(snapshot);
#else
  if (only != 0) {
    std::error_code error;
    return std::filesystem::exists("/proc/self/task/" + std::to_string(only), error) ? 1 : 0;
  }
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
#endif
  return count;
}

void WarmUp() {
  std::atomic<ThreadId> id{0};
  std::thread([&] { id = CurrentThreadId(); }).join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // This polls CountThreads because ThreadCount is still initializing its static while WarmUp
  // runs, and must not be entered again from here. At the deadline the wait simply ends.
  while (CountThreads(id.load()) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
}

}  // namespace

int ThreadCount() {
  static const bool warmedUp = [] {
    WarmUp();
    return true;
  }();
  static_cast<void>(warmedUp);
  return CountThreads();
}

int ThreadBaseline() {
  return ThreadCount();
}

bool ThreadCountReturnsTo(int count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Only a surplus is waited out. With a count of 3, listings of 5, 4, 3 give true, while a
  // listing of 2 ends the loop at once and gives false. The threads are counted before the
  // deadline is checked, so a zero timeout still gets one look.
  while (ThreadCount() > count) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::yield();
  }
  return ThreadCount() == count;
}

}  // namespace velmora::testing
