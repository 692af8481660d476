// SPDX-License-Identifier: Apache-2.0
// A camera backend's last enumeration: each device's display name and where the backend opens it
// (a V4L2 node path, a Media Foundation symbolic link, a DirectShow moniker name). Video objects
// open only what a list holds.
//
// Threads: any. Guards: m_mutex guards m_entries; a fresh enumeration runs without it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/thread_annotations.h"

namespace velmora {

template <typename Location>
class NamedDeviceList {
 public:
  struct Entry {
    std::u16string displayName;
    Location location;
  };

  // Replaces the list with `entries` and returns their number.
  int32_t Replace(std::vector<Entry> entries) {
    MutexLock lock(m_mutex);
    m_entries = std::move(entries);
    return static_cast<int32_t>(m_entries.size());
  }

  // The display name of device `index` (from 0): 0, or -1 when there is no such device.
  int32_t DisplayName(int32_t index, std::u16string& name) const {
    MutexLock lock(m_mutex);
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) {
      return -1;
    }
    name = m_entries[static_cast<size_t>(index)].displayName;
    return 0;
  }

  // Where the device named `name` is opened: from the list or, failing that, from `enumerate`, a
  // callable that fills a vector<Entry> afresh and returns whether it could. The fresh list is
  // not kept: the indices the dialog holds refer to the last Replace. An empty Location when no
  // device has that name.
  template <typename Enumerate>
  Location Find(const std::u16string& name, Enumerate&& enumerate) const {
    {
      MutexLock lock(m_mutex);
      if (Location found = FindIn(m_entries, name); !found.empty()) {
        return found;
      }
    }
    std::vector<Entry> fresh;
    return enumerate(fresh) ? FindIn(fresh, name) : Location();
  }

 private:
  static Location FindIn(const std::vector<Entry>& entries, const std::u16string& name) {
    for (const Entry& entry : entries) {
      if (entry.displayName == name) {
        return entry.location;
      }
    }
    return Location();
  }

  mutable Mutex m_mutex;
  std::vector<Entry> m_entries VELMORA_GUARDED_BY(m_mutex);
};

}  // namespace velmora
