// SPDX-License-Identifier: Apache-2.0
// Linux: a thread that leaves a call does so by unwinding through it, so nothing is ever found
// abandoned (see thread_watch.h).
#include "platform/thread_watch.h"

#include <utility>

namespace velmora::platform {

ThreadWatch::~ThreadWatch() = default;

ThreadWatch::ThreadWatch(ThreadWatch&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)) {}

ThreadWatch& ThreadWatch::operator=(ThreadWatch&& other) noexcept {
  m_handle = std::exchange(other.m_handle, nullptr);
  return *this;
}

ThreadWatch ThreadWatch::OfCallingThread() noexcept {
  return ThreadWatch();
}

bool ThreadWatch::Ended() const noexcept {
  return false;
}

}  // namespace velmora::platform
