// SPDX-License-Identifier: Apache-2.0
#include "video_device/pull_backend.h"

#include <new>
#include <utility>

namespace velmora {

PullBackend::PullBackend(PullOptions options, const char* threadName)
    : m_options(options), m_threadName(threadName) {}

int32_t PullBackend::InitialLib() {
  return 0;
}

bool PullBackend::Enumerate(std::vector<DeviceList::Entry>& entries) {
  entries.clear();
  // Held until ListDevices has returned, because the system's calls need the scope on this thread.
  const std::unique_ptr<PullThreadScope> scope = EnterThread();
  if (!scope) {
    return false;
  }
  return ListDevices(entries);
}

int32_t PullBackend::EnumVideoDevice() {
  std::vector<DeviceList::Entry> entries;
  bool listed = false;
  try {
    listed = Enumerate(entries);
  } catch (const std::bad_alloc&) {
    listed = false;
  }
  if (!listed) {
    // A failed enumeration empties the list, so indices from the previous one now give -1 instead
    // of naming devices that may be gone.
    m_devices.Replace({});
    return -1;
  }
  return m_devices.Replace(std::move(entries));
}

int32_t PullBackend::GetDevDisplayName(std::u16string& name, int32_t index) {
  return m_devices.DisplayName(index, name);
}

int32_t PullBackend::ReleaseLib() {
  return 0;
}

IVideoOperate* PullBackend::CreateVideoOperate() {
  return new (std::nothrow) PullStreamVideo(*this);
}

std::u16string PullBackend::LocationOfDisplayName(const std::u16string& name) {
  // Enumerate runs only when the last list lacks the name. Running out of memory in it throws out
  // of this method; SelectDevice catches that and reports no device.
  return m_devices.Find(name,
                        [&](std::vector<DeviceList::Entry>& fresh) { return Enumerate(fresh); });
}

}  // namespace velmora
