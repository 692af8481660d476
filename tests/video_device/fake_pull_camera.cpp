// SPDX-License-Identifier: Apache-2.0
#include "fake_pull_camera.h"

#include <algorithm>
#include <utility>

namespace velmora::testing {

// Runs the scripted camera behind the pull fakes: the test changes the script under one mutex
// while backend threads enter a scope, enumerate, open and read against it. Breaches of the thread
// rules are counted, not raised, so the call carries on and the test looks at the total. BeginOpen
// counts a source as open and the SourceCore destructor takes it off again, so each successful
// BeginOpen must be followed by exactly one SourceCore. Scopes and sources hold references to the
// camera, which must outlive them.
class FakePullCamera::Scope final : public PullThreadScope {
 public:
  explicit Scope(FakePullCamera& camera) : m_camera(camera), m_thread(std::this_thread::get_id()) {}
  ~Scope() override {
    std::lock_guard lock(m_camera.m_mutex);
    if (std::this_thread::get_id() != m_thread) {
      ++m_camera.m_breaches;
    }
    // Lowers the depth of the thread that entered, even when the scope ends on another one.
    --m_camera.m_scopeDepth[m_thread];
    --m_camera.m_scopesAlive;
  }

 private:
  FakePullCamera& m_camera;
  const std::thread::id m_thread;
};

FakePullCamera::SourceCore::SourceCore(FakePullCamera& camera, size_t typeCount)
    : m_camera(camera), m_typeCount(typeCount), m_owner(std::this_thread::get_id()) {}

// Destruction counts as a use, so the owner's scope must still be alive here; ending the scope
// first adds a breach.
FakePullCamera::SourceCore::~SourceCore() {
  std::lock_guard lock(m_camera.m_mutex);
  CheckLocked();
  --m_camera.m_openSources;
  m_camera.m_changed.notify_all();
}

void FakePullCamera::SourceCore::Check() {
  std::lock_guard lock(m_camera.m_mutex);
  CheckLocked();
}

bool FakePullCamera::SourceCore::SetType(uint32_t index) {
  std::lock_guard lock(m_camera.m_mutex);
  CheckLocked();
  // With two types, indices 0 and 1 pass and 2 is refused; a refusal leaves m_lastType unchanged.
  if (m_camera.m_refuseType || index >= m_typeCount) {
    return false;
  }
  m_camera.m_lastType = index;
  return true;
}

PullRead FakePullCamera::SourceCore::Read(PullSample& sample) {
  std::unique_lock lock(m_camera.m_mutex);
  CheckLocked();
  for (;;) {
    // The flag is never cleared, so once interrupted this source delivers nothing more, even with
    // samples queued.
    if (m_interrupted) {
      return PullRead::kInterrupted;
    }
    // Checked ahead of the queue: samples still queued when the device vanishes stay undelivered.
    if (m_camera.m_vanished) {
      return PullRead::kEnded;
    }
    if (!m_camera.m_reads.empty()) {
      QueuedRead read = std::move(m_camera.m_reads.front());
      m_camera.m_reads.pop_front();
      m_camera.m_changed.notify_all();
      if (read.gap) {
        return PullRead::kGap;
      }
      return Deliver(std::move(read.bytes), sample);
    }
    if (m_camera.m_repeating) {
      // A camera's pace: the next repeated sample after about a millisecond, sooner on a change.
      m_camera.m_changed.wait_for(lock, std::chrono::milliseconds(1));
      // The wait released the mutex, so everything is checked again; a sample queued meanwhile
      // goes first, through the next pass of the loop.
      if (!m_interrupted && !m_camera.m_vanished && m_camera.m_reads.empty() &&
          m_camera.m_repeating) {
        return Deliver(*m_camera.m_repeating, sample);
      }
      continue;
    }
    m_camera.m_changed.wait(lock);
  }
}

// Has no thread check, because it must be callable from another thread while Read waits; that wait
// releases the mutex.
void FakePullCamera::SourceCore::Interrupt() {
  std::lock_guard lock(m_camera.m_mutex);
  m_interrupted = true;
  ++m_camera.m_interrupts;
  m_camera.m_changed.notify_all();
}

// The two checks add up: a call off the owner thread that also lacks a scope counts two breaches.
void FakePullCamera::SourceCore::CheckLocked() {
  if (std::this_thread::get_id() != m_owner) {
    ++m_camera.m_breaches;
  }
  m_camera.CheckScopeLocked();
}

PullRead FakePullCamera::SourceCore::Deliver(std::vector<uint8_t> bytes, PullSample& sample) {
  // The source keeps the bytes, so sample.data stays valid after the lock is released, until the
  // next delivery or the source's destruction.
  m_current = std::move(bytes);
  sample.data = m_current.data();
  sample.bytes = m_current.size();
  ++m_camera.m_samplesRead;
  m_camera.m_changed.notify_all();
  return PullRead::kSample;
}

void FakePullCamera::FailThreadStartUp(bool fail) {
  std::lock_guard lock(m_mutex);
  m_failStartUp = fail;
}

void FakePullCamera::FailEnumeration(int32_t status) {
  std::lock_guard lock(m_mutex);
  m_enumerationStatus = status;
}

void FakePullCamera::FailOpen(bool fail) {
  std::lock_guard lock(m_mutex);
  m_failOpen = fail;
}

void FakePullCamera::RefuseType(bool refuse) {
  std::lock_guard lock(m_mutex);
  m_refuseType = refuse;
}

void FakePullCamera::QueueSample(std::vector<uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  m_reads.push_back({false, std::move(bytes)});
  m_changed.notify_all();
}

void FakePullCamera::QueueGap() {
  std::lock_guard lock(m_mutex);
  m_reads.push_back({true, {}});
  m_changed.notify_all();
}

void FakePullCamera::SetRepeatingSample(std::vector<uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  m_repeating = std::move(bytes);
  m_changed.notify_all();
}

void FakePullCamera::Vanish() {
  std::lock_guard lock(m_mutex);
  m_vanished = true;
  m_changed.notify_all();
}

int FakePullCamera::ScopesAlive() const {
  std::lock_guard lock(m_mutex);
  return m_scopesAlive;
}

int FakePullCamera::OpenSources() const {
  std::lock_guard lock(m_mutex);
  return m_openSources;
}

int FakePullCamera::MostOpenSources() const {
  std::lock_guard lock(m_mutex);
  return m_mostOpenSources;
}

int FakePullCamera::Breaches() const {
  std::lock_guard lock(m_mutex);
  return m_breaches;
}

int64_t FakePullCamera::SamplesRead() const {
  std::lock_guard lock(m_mutex);
  return m_samplesRead;
}

int FakePullCamera::Interrupts() const {
  std::lock_guard lock(m_mutex);
  return m_interrupts;
}

std::optional<uint32_t> FakePullCamera::LastType() const {
  std::lock_guard lock(m_mutex);
  return m_lastType;
}

// Read pops and delivers under one lock, so SamplesRead already includes the last sample when this
// returns true.
bool FakePullCamera::WaitForQueueUsed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_reads.empty(); });
}

bool FakePullCamera::WaitForNoOpenSource(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_openSources == 0; });
}

void FakePullCamera::CheckScopeLocked() {
  if (m_scopeDepth[std::this_thread::get_id()] <= 0) {
    ++m_breaches;
  }
}

std::unique_ptr<PullThreadScope> FakePullCamera::EnterScope() {
  std::lock_guard lock(m_mutex);
  if (m_failStartUp) {
    return nullptr;
  }
  // Scopes may nest: after two entries a thread stays covered until both have ended.
  ++m_scopeDepth[std::this_thread::get_id()];
  ++m_scopesAlive;
  return std::make_unique<Scope>(*this);
}

int32_t FakePullCamera::BeginEnumeration(bool& listed) {
  std::lock_guard lock(m_mutex);
  CheckScopeLocked();
  // A vanished device is no enumeration failure: the status stays 0 and the list is empty.
  listed = m_enumerationStatus == 0 && !m_vanished;
  return m_enumerationStatus;
}

bool FakePullCamera::BeginOpen(bool listed) {
  std::lock_guard lock(m_mutex);
  CheckScopeLocked();
  if (m_failOpen || m_vanished || !listed) {
    return false;
  }
  ++m_openSources;
  m_mostOpenSources = std::max(m_mostOpenSources, m_openSources);
  return true;
}

}  // namespace velmora::testing
