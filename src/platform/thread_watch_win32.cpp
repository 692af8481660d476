// SPDX-License-Identifier: Apache-2.0
// Windows: a handle of the thread with SYNCHRONIZE access only; the thread has ended once it is
// signalled.
#include "platform/thread_watch.h"

#include <windows.h>

#include <utility>

namespace velmora::platform {

ThreadWatch::~ThreadWatch() {
  if (m_handle != nullptr) {
    ::CloseHandle(m_handle);
  }
}

ThreadWatch::ThreadWatch(ThreadWatch&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)) {}

ThreadWatch& ThreadWatch::operator=(ThreadWatch&& other) noexcept {
  if (this != &other) {
    if (m_handle != nullptr) {
      ::CloseHandle(m_handle);
    }
    m_handle = std::exchange(other.m_handle, nullptr);
  }
  return *this;
}

ThreadWatch ThreadWatch::OfCallingThread() noexcept {
  ThreadWatch watch;
  HANDLE handle = nullptr;
  if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &handle,
                        SYNCHRONIZE, FALSE, 0)) {
    watch.m_handle = handle;
  }
  return watch;
}

bool ThreadWatch::Ended() const noexcept {
  return m_handle != nullptr && ::WaitForSingleObject(m_handle, 0) == WAIT_OBJECT_0;
}

}  // namespace velmora::platform
