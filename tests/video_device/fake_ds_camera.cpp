// SPDX-License-Identifier: Apache-2.0
#include "fake_ds_camera.h"

#include <algorithm>

namespace velmora::testing {

DsMediaType FakeDsType(const MediaSubtype& subtype, int32_t width, int32_t height, uint32_t fps,
                       bool bottomUp) {
  DsMediaType type;
  type.subtype = subtype;
  type.width = width;
  type.height = height;
  type.bottomUp = bottomUp;
  type.frameTime = fps == 0 ? 0 : 10'000'000 / fps;
  return type;
}

class FakeDsSystem::Scope final : public DsThreadScope {
 public:
  explicit Scope(FakeDsSystem& system) : m_system(system), m_thread(std::this_thread::get_id()) {}
  ~Scope() override {
    std::lock_guard lock(m_system.m_mutex);
    if (std::this_thread::get_id() != m_thread) {
      ++m_system.m_breaches;
    }
    --m_system.m_scopeDepth[m_thread];
    --m_system.m_scopesAlive;
  }

 private:
  FakeDsSystem& m_system;
  const std::thread::id m_thread;
};

class FakeDsSystem::Source final : public DsSource {
 public:
  Source(FakeDsSystem& system, std::vector<DsMediaType> types)
      : m_system(system), m_types(std::move(types)), m_owner(std::this_thread::get_id()) {}

  ~Source() override {
    std::lock_guard lock(m_system.m_mutex);
    CheckOwnerLocked();
    --m_system.m_openSources;
    m_system.m_changed.notify_all();
  }

  DsStatus MediaTypes(std::vector<DsMediaType>& types) override {
    std::lock_guard lock(m_system.m_mutex);
    CheckOwnerLocked();
    types = m_types;
    return 0;
  }

  DsStatus Run(uint32_t index) override {
    std::lock_guard lock(m_system.m_mutex);
    CheckOwnerLocked();
    if (m_system.m_refuseRun || index >= m_types.size()) {
      return static_cast<DsStatus>(0x8004022A);  // VFW_E_TYPE_NOT_ACCEPTED
    }
    m_system.m_lastRunType = index;
    return 0;
  }

  DsRead ReadSample(DsSample& sample) override {
    std::unique_lock lock(m_system.m_mutex);
    CheckOwnerLocked();
    for (;;) {
      if (m_interrupted) {
        return DsRead::kInterrupted;
      }
      if (m_system.m_vanished) {
        return DsRead::kEnded;
      }
      if (!m_system.m_reads.empty()) {
        Read read = std::move(m_system.m_reads.front());
        m_system.m_reads.pop_front();
        m_system.m_changed.notify_all();
        if (read.gap) {
          return DsRead::kGap;
        }
        return Deliver(std::move(read.bytes), sample);
      }
      if (m_system.m_repeating) {
        // A camera's pace: the next repeated sample after about a millisecond, sooner on a
        // change.
        m_system.m_changed.wait_for(lock, std::chrono::milliseconds(1));
        if (!m_interrupted && !m_system.m_vanished && m_system.m_reads.empty() &&
            m_system.m_repeating) {
          return Deliver(*m_system.m_repeating, sample);
        }
        continue;
      }
      m_system.m_changed.wait(lock);
    }
  }

  void Interrupt() override {
    std::lock_guard lock(m_system.m_mutex);
    m_interrupted = true;
    ++m_system.m_interrupts;
    m_system.m_changed.notify_all();
  }

 private:
  void CheckOwnerLocked() {
    if (std::this_thread::get_id() != m_owner) {
      ++m_system.m_breaches;
    }
    m_system.CheckScopeLocked();
  }

  DsRead Deliver(std::vector<uint8_t> bytes, DsSample& sample) {
    m_current = std::move(bytes);
    sample.data = m_current.data();
    sample.bytes = m_current.size();
    ++m_system.m_samplesRead;
    m_system.m_changed.notify_all();
    return DsRead::kSample;
  }

  FakeDsSystem& m_system;
  const std::vector<DsMediaType> m_types;
  const std::thread::id m_owner;
  bool m_interrupted = false;      // guarded by m_system.m_mutex
  std::vector<uint8_t> m_current;  // the owner thread's
};

void FakeDsSystem::AddCamera(FakeDsCamera camera) {
  for (size_t i = 0; i < camera.types.size(); ++i) {
    camera.types[i].index = static_cast<uint32_t>(i);
  }
  std::lock_guard lock(m_mutex);
  m_cameras.push_back(std::move(camera));
}

void FakeDsSystem::FailThreadStartUp(bool fail) {
  std::lock_guard lock(m_mutex);
  m_failStartUp = fail;
}

void FakeDsSystem::FailEnumeration(DsStatus status) {
  std::lock_guard lock(m_mutex);
  m_enumerationStatus = status;
}

void FakeDsSystem::FailOpen(bool fail) {
  std::lock_guard lock(m_mutex);
  m_failOpen = fail;
}

void FakeDsSystem::RefuseRun(bool refuse) {
  std::lock_guard lock(m_mutex);
  m_refuseRun = refuse;
}

void FakeDsSystem::QueueSample(std::vector<uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  m_reads.push_back({false, std::move(bytes)});
  m_changed.notify_all();
}

void FakeDsSystem::QueueGap() {
  std::lock_guard lock(m_mutex);
  m_reads.push_back({true, {}});
  m_changed.notify_all();
}

void FakeDsSystem::SetRepeatingSample(std::vector<uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  m_repeating = std::move(bytes);
  m_changed.notify_all();
}

void FakeDsSystem::Vanish() {
  std::lock_guard lock(m_mutex);
  m_vanished = true;
  m_changed.notify_all();
}

int FakeDsSystem::ScopesAlive() const {
  std::lock_guard lock(m_mutex);
  return m_scopesAlive;
}

int FakeDsSystem::OpenSources() const {
  std::lock_guard lock(m_mutex);
  return m_openSources;
}

int FakeDsSystem::MostOpenSources() const {
  std::lock_guard lock(m_mutex);
  return m_mostOpenSources;
}

int FakeDsSystem::Breaches() const {
  std::lock_guard lock(m_mutex);
  return m_breaches;
}

int64_t FakeDsSystem::SamplesRead() const {
  std::lock_guard lock(m_mutex);
  return m_samplesRead;
}

int FakeDsSystem::Interrupts() const {
  std::lock_guard lock(m_mutex);
  return m_interrupts;
}

std::optional<uint32_t> FakeDsSystem::LastRunType() const {
  std::lock_guard lock(m_mutex);
  return m_lastRunType;
}

bool FakeDsSystem::WaitForQueueUsed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_reads.empty(); });
}

bool FakeDsSystem::WaitForNoOpenSource(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_openSources == 0; });
}

void FakeDsSystem::CheckScopeLocked() {
  if (m_scopeDepth[std::this_thread::get_id()] <= 0) {
    ++m_breaches;
  }
}

std::unique_ptr<DsThreadScope> FakeDsSystem::EnterThread() {
  std::lock_guard lock(m_mutex);
  if (m_failStartUp) {
    return nullptr;
  }
  ++m_scopeDepth[std::this_thread::get_id()];
  ++m_scopesAlive;
  return std::make_unique<Scope>(*this);
}

DsStatus FakeDsSystem::EnumerateDevices(std::vector<DsDevice>& devices) {
  std::lock_guard lock(m_mutex);
  CheckScopeLocked();
  devices.clear();
  if (m_enumerationStatus != 0) {
    return m_enumerationStatus;
  }
  if (m_vanished) {
    return 0;
  }
  for (const FakeDsCamera& camera : m_cameras) {
    devices.push_back({camera.location, camera.devicePath, camera.friendlyName});
  }
  return 0;
}

DsStatus FakeDsSystem::OpenSource(const std::u16string& location,
                                  std::unique_ptr<DsSource>& source) {
  std::lock_guard lock(m_mutex);
  CheckScopeLocked();
  const auto camera = std::find_if(m_cameras.begin(), m_cameras.end(),
                                   [&](const FakeDsCamera& c) { return c.location == location; });
  if (m_failOpen || m_vanished || camera == m_cameras.end()) {
    return static_cast<DsStatus>(0x80040216);  // VFW_E_NOT_FOUND
  }
  source = std::make_unique<Source>(*this, camera->types);
  ++m_openSources;
  m_mostOpenSources = std::max(m_mostOpenSources, m_openSources);
  return 0;
}

}  // namespace velmora::testing
