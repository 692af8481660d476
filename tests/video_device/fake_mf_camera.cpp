// SPDX-License-Identifier: Apache-2.0
#include "fake_mf_camera.h"

#include <algorithm>

namespace velmora::testing {

MfMediaType FakeType(const MediaSubtype& subtype, int32_t width, int32_t height, uint32_t fps,
                     int32_t stride) {
  MfMediaType type;
  type.subtype = subtype;
  type.width = width;
  type.height = height;
  type.stride = stride;
  type.frameRateNumerator = fps;
  type.frameRateDenominator = 1;
  return type;
}

class FakeMfSystem::Scope final : public MfThreadScope {
 public:
  explicit Scope(FakeMfSystem& system) : m_system(system), m_thread(std::this_thread::get_id()) {}
  ~Scope() override {
    std::lock_guard lock(m_system.m_mutex);
    if (std::this_thread::get_id() != m_thread) {
      ++m_system.m_breaches;
    }
    --m_system.m_scopeDepth[m_thread];
    --m_system.m_scopesAlive;
  }

 private:
  FakeMfSystem& m_system;
  const std::thread::id m_thread;
};

class FakeMfSystem::Source final : public MfSource {
 public:
  Source(FakeMfSystem& system, std::vector<MfMediaType> types)
      : m_system(system), m_types(std::move(types)), m_owner(std::this_thread::get_id()) {}

  ~Source() override {
    std::lock_guard lock(m_system.m_mutex);
    CheckOwnerLocked();
    --m_system.m_openSources;
    m_system.m_changed.notify_all();
  }

  MfStatus NativeTypes(std::vector<MfMediaType>& types) override {
    std::lock_guard lock(m_system.m_mutex);
    CheckOwnerLocked();
    types = m_types;
    return 0;
  }

  MfStatus SetType(uint32_t index) override {
    std::lock_guard lock(m_system.m_mutex);
    CheckOwnerLocked();
    if (m_system.m_refuseSetType || index >= m_types.size()) {
      return static_cast<MfStatus>(0xC00D36B4);  // MF_E_INVALIDMEDIATYPE
    }
    m_system.m_lastSetType = index;
    return 0;
  }

  MfRead ReadSample(MfSample& sample) override {
    std::unique_lock lock(m_system.m_mutex);
    CheckOwnerLocked();
    for (;;) {
      if (m_interrupted) {
        return MfRead::kInterrupted;
      }
      if (m_system.m_vanished) {
        return MfRead::kEnded;
      }
      if (!m_system.m_reads.empty()) {
        Read read = std::move(m_system.m_reads.front());
        m_system.m_reads.pop_front();
        m_system.m_changed.notify_all();
        if (read.gap) {
          return MfRead::kGap;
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

  MfRead Deliver(std::vector<uint8_t> bytes, MfSample& sample) {
    m_current = std::move(bytes);
    sample.data = m_current.data();
    sample.bytes = m_current.size();
    ++m_system.m_samplesRead;
    m_system.m_changed.notify_all();
    return MfRead::kSample;
  }

  FakeMfSystem& m_system;
  const std::vector<MfMediaType> m_types;
  const std::thread::id m_owner;
  bool m_interrupted = false;      // guarded by m_system.m_mutex
  std::vector<uint8_t> m_current;  // the owner thread's
};

void FakeMfSystem::AddCamera(FakeMfCamera camera) {
  for (size_t i = 0; i < camera.types.size(); ++i) {
    camera.types[i].index = static_cast<uint32_t>(i);
  }
  std::lock_guard lock(m_mutex);
  m_cameras.push_back(std::move(camera));
}

void FakeMfSystem::FailThreadStartUp(bool fail) {
  std::lock_guard lock(m_mutex);
  m_failStartUp = fail;
}

void FakeMfSystem::FailEnumeration(MfStatus status) {
  std::lock_guard lock(m_mutex);
  m_enumerationStatus = status;
}

void FakeMfSystem::FailOpen(bool fail) {
  std::lock_guard lock(m_mutex);
  m_failOpen = fail;
}

void FakeMfSystem::RefuseSetType(bool refuse) {
  std::lock_guard lock(m_mutex);
  m_refuseSetType = refuse;
}

void FakeMfSystem::QueueSample(std::vector<uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  m_reads.push_back({false, std::move(bytes)});
  m_changed.notify_all();
}

void FakeMfSystem::QueueGap() {
  std::lock_guard lock(m_mutex);
  m_reads.push_back({true, {}});
  m_changed.notify_all();
}

void FakeMfSystem::SetRepeatingSample(std::vector<uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  m_repeating = std::move(bytes);
  m_changed.notify_all();
}

void FakeMfSystem::Vanish() {
  std::lock_guard lock(m_mutex);
  m_vanished = true;
  m_changed.notify_all();
}

int FakeMfSystem::ScopesAlive() const {
  std::lock_guard lock(m_mutex);
  return m_scopesAlive;
}

int FakeMfSystem::OpenSources() const {
  std::lock_guard lock(m_mutex);
  return m_openSources;
}

int FakeMfSystem::MostOpenSources() const {
  std::lock_guard lock(m_mutex);
  return m_mostOpenSources;
}

int FakeMfSystem::Breaches() const {
  std::lock_guard lock(m_mutex);
  return m_breaches;
}

int64_t FakeMfSystem::SamplesRead() const {
  std::lock_guard lock(m_mutex);
  return m_samplesRead;
}

int FakeMfSystem::Interrupts() const {
  std::lock_guard lock(m_mutex);
  return m_interrupts;
}

std::optional<uint32_t> FakeMfSystem::LastSetType() const {
  std::lock_guard lock(m_mutex);
  return m_lastSetType;
}

bool FakeMfSystem::WaitForQueueUsed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_reads.empty(); });
}

bool FakeMfSystem::WaitForNoOpenSource(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_openSources == 0; });
}

void FakeMfSystem::CheckScopeLocked() {
  if (m_scopeDepth[std::this_thread::get_id()] <= 0) {
    ++m_breaches;
  }
}

std::unique_ptr<MfThreadScope> FakeMfSystem::EnterThread() {
  std::lock_guard lock(m_mutex);
  if (m_failStartUp) {
    return nullptr;
  }
  ++m_scopeDepth[std::this_thread::get_id()];
  ++m_scopesAlive;
  return std::make_unique<Scope>(*this);
}

MfStatus FakeMfSystem::EnumerateDevices(std::vector<MfDevice>& devices) {
  std::lock_guard lock(m_mutex);
  CheckScopeLocked();
  devices.clear();
  if (m_enumerationStatus != 0) {
    return m_enumerationStatus;
  }
  if (m_vanished) {
    return 0;
  }
  for (const FakeMfCamera& camera : m_cameras) {
    devices.push_back({camera.link, camera.friendlyName});
  }
  return 0;
}

MfStatus FakeMfSystem::OpenSource(const std::u16string& symbolicLink,
                                  std::unique_ptr<MfSource>& source) {
  std::lock_guard lock(m_mutex);
  CheckScopeLocked();
  const auto camera = std::find_if(m_cameras.begin(), m_cameras.end(),
                                   [&](const FakeMfCamera& c) { return c.link == symbolicLink; });
  if (m_failOpen || m_vanished || camera == m_cameras.end()) {
    return static_cast<MfStatus>(0xC00D3EA2);  // MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED
  }
  source = std::make_unique<Source>(*this, camera->types);
  ++m_openSources;
  m_mostOpenSources = std::max(m_mostOpenSources, m_openSources);
  return 0;
}

}  // namespace velmora::testing
