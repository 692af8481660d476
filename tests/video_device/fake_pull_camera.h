// SPDX-License-Identifier: Apache-2.0
// What the fake cameras behind the pull backends' seams (fake_mf_camera.h, fake_ds_camera.h)
// share: samples that the test queues, faults in start-up, enumeration, opening and setting a
// type, a device that vanishes mid-stream, and the checks of the backend's use of the seam. Every
// call must come from a thread inside a PullThreadScope, a source must be used and destroyed on
// the thread that opened it, and a scope must end on the thread that began it. Each breach is
// counted (Breaches()).
//
// Threads: every field is guarded by m_mutex; m_changed wakes a pending read when samples, faults
// or interrupts arrive. Callable from the backend's threads and the test's at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "video_device/pull_source.h"

namespace velmora::testing {

class FakePullCamera {
 public:
  FakePullCamera(const FakePullCamera&) = delete;
  FakePullCamera& operator=(const FakePullCamera&) = delete;

  // --- script ---
  void FailThreadStartUp(bool fail);
  void FailEnumeration(int32_t status);
  void FailOpen(bool fail);
  // Setting a type (Media Foundation's SetType, DirectShow's Run) fails.
  void RefuseType(bool refuse);
  // What the next reads of the open source bring, in order: a sample, or a gap.
  void QueueSample(std::vector<uint8_t> bytes);
  void QueueGap();
  // Once the queue is used up, every further read brings this sample, one per millisecond or so.
  void SetRepeatingSample(std::vector<uint8_t> bytes);
  // The device is unplugged: a pending read and every later one ends the stream, it is no longer
  // listed and it can no longer be opened.
  void Vanish();

  // --- observations ---
  int ScopesAlive() const;
  int OpenSources() const;
  // The most sources that were ever open at once.
  int MostOpenSources() const;
  int Breaches() const;
  int64_t SamplesRead() const;
  int Interrupts() const;
  // The type index last set; nothing before one.
  std::optional<uint32_t> LastType() const;
  // Waits until the queue is used up / no source is open; false on timeout.
  bool WaitForQueueUsed(std::chrono::milliseconds timeout) const;
  bool WaitForNoOpenSource(std::chrono::milliseconds timeout) const;

  // One open source's share of the machinery, made and used on the opening thread.
  class SourceCore {
   public:
    SourceCore(FakePullCamera& camera, size_t typeCount);
    SourceCore(const SourceCore&) = delete;
    SourceCore& operator=(const SourceCore&) = delete;
    ~SourceCore();
    // Counts a breach when called off the opening thread or outside a scope.
    void Check();
    // Sets type `index`: false when refused.
    bool SetType(uint32_t index);
    PullRead Read(PullSample& sample);
    void Interrupt();

   private:
    void CheckLocked();
    PullRead Deliver(std::vector<uint8_t> bytes, PullSample& sample);

    FakePullCamera& m_camera;
    const size_t m_typeCount;
    const std::thread::id m_owner;
    bool m_interrupted = false;      // guarded by m_camera.m_mutex
    std::vector<uint8_t> m_current;  // the owner thread's
  };

 protected:
  FakePullCamera() = default;
  ~FakePullCamera() = default;

  // --- the seam's steps, for each backend's fake system ---
  // A scope of the calling thread; nullptr when start-up fails.
  std::unique_ptr<PullThreadScope> EnterScope();
  // Checks the calling thread's scope. 0 with `listed` telling whether the devices are listed
  // (not once vanished), or the enumeration's failure.
  int32_t BeginEnumeration(bool& listed);
  // Checks the calling thread's scope. Whether a source of a device (`listed`: the system has one
  // at that location) opens; it is then counted as open.
  bool BeginOpen(bool listed);

 private:
  class Scope;
  struct QueuedRead {
    bool gap = false;
    std::vector<uint8_t> bytes;
  };

  // Counts a breach when the calling thread holds no scope. m_mutex held.
  void CheckScopeLocked();

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::map<std::thread::id, int> m_scopeDepth;
  bool m_failStartUp = false;
  int32_t m_enumerationStatus = 0;
  bool m_failOpen = false;
  bool m_refuseType = false;
  std::deque<QueuedRead> m_reads;
  std::optional<std::vector<uint8_t>> m_repeating;
  bool m_vanished = false;
  int m_scopesAlive = 0;
  int m_openSources = 0;
  int m_mostOpenSources = 0;
  int m_breaches = 0;
  int64_t m_samplesRead = 0;
  int m_interrupts = 0;
  std::optional<uint32_t> m_lastType;
};

// A fake camera's open source: its types, and `refusal`, the status a refused SetType gives.
template <typename MediaType>
class FakePullSource final : public PullTypedSource<MediaType> {
 public:
  FakePullSource(FakePullCamera& camera, std::vector<MediaType> types, int32_t refusal)
      : m_core(camera, types.size()), m_types(std::move(types)), m_refusal(refusal) {}

  int32_t MediaTypes(std::vector<MediaType>& types) override {
    m_core.Check();
    types = m_types;
    return 0;
  }
  int32_t SetType(uint32_t index) override { return m_core.SetType(index) ? 0 : m_refusal; }
  PullRead ReadSample(PullSample& sample) override { return m_core.Read(sample); }
  void Interrupt() override { m_core.Interrupt(); }

 private:
  FakePullCamera::SourceCore m_core;
  const std::vector<MediaType> m_types;
  const int32_t m_refusal;
};

// A fake system of `Camera`s (each with its `types`), listed as `Device`s. A backend's fake says
// how a camera is listed and where it is opened, and which statuses its system gives.
template <typename Camera, typename Device, typename MediaType>
class FakePullSystem : public PullSystem<Device, MediaType>, public FakePullCamera {
 public:
  using Source = typename PullSystem<Device, MediaType>::Source;

  void AddCamera(Camera camera) {
    for (size_t i = 0; i < camera.types.size(); ++i) {
      camera.types[i].index = static_cast<uint32_t>(i);
    }
    std::lock_guard lock(m_camerasMutex);
    m_cameras.push_back(std::move(camera));
  }

  std::unique_ptr<PullThreadScope> EnterThread() override { return EnterScope(); }

  int32_t EnumerateDevices(std::vector<Device>& devices) override {
    devices.clear();
    bool listed = false;
    const int32_t status = BeginEnumeration(listed);
    std::lock_guard lock(m_camerasMutex);
    for (size_t i = 0; listed && i < m_cameras.size(); ++i) {
      devices.push_back(DeviceOf(m_cameras[i]));
    }
    return status;
  }

  int32_t OpenSource(const std::u16string& location, std::unique_ptr<Source>& source) override {
    std::vector<MediaType> types;
    bool found = false;
    {
      std::lock_guard lock(m_camerasMutex);
      for (const Camera& camera : m_cameras) {
        if (!found && LocationOf(camera) == location) {
          found = true;
          types = camera.types;
        }
      }
    }
    if (!BeginOpen(found)) {
      return m_notFound;
    }
    source = std::make_unique<FakePullSource<MediaType>>(*this, std::move(types), m_refusal);
    return 0;
  }

 protected:
  // `notFound`: the status of opening a device that cannot be opened; `refusal`: of a refused
  // SetType.
  FakePullSystem(int32_t notFound, int32_t refusal) : m_notFound(notFound), m_refusal(refusal) {}
  ~FakePullSystem() = default;

  virtual Device DeviceOf(const Camera& camera) const = 0;
  virtual std::u16string LocationOf(const Camera& camera) const = 0;

 private:
  const int32_t m_notFound;
  const int32_t m_refusal;
  mutable std::mutex m_camerasMutex;
  std::vector<Camera> m_cameras;  // guarded by m_camerasMutex
};

}  // namespace velmora::testing
