// SPDX-License-Identifier: Apache-2.0
// A fake camera behind the DirectShow backend's seam: devices with locations, device paths,
// friendly names and media types; samples that the test queues; faults in start-up, enumeration,
// opening and running a type; and a device that vanishes mid-stream.
//
// It also checks the backend's use of the seam: every call must come from a thread inside a
// DsThreadScope, a source must be used and destroyed on the thread that opened it, and a scope must
// end on the thread that began it. Each breach is counted (Breaches()).
//
// Threads: every field is guarded by m_mutex; m_changed wakes a pending read when samples, faults
// or interrupts arrive. Callable from the backend's threads and the test's at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "video_device/directshow/ds_system.h"

namespace velmora::testing {

struct FakeDsCamera {
  std::u16string location;
  std::u16string devicePath;  // empty: a device without one, as Wine lists them
  std::u16string friendlyName = u"Fake Camera";
  std::vector<DsMediaType> types;  // their index is set from their position
};

// A media type of the given subtype and size, at `fps` frames per second (0: the device does not
// say).
DsMediaType FakeDsType(const MediaSubtype& subtype, int32_t width, int32_t height,
                       uint32_t fps = 30, bool bottomUp = false);

class FakeDsSystem final : public DsSystem {
 public:
  FakeDsSystem() = default;
  FakeDsSystem(const FakeDsSystem&) = delete;
  FakeDsSystem& operator=(const FakeDsSystem&) = delete;

  // --- script ---
  void AddCamera(FakeDsCamera camera);
  void FailThreadStartUp(bool fail);
  void FailEnumeration(DsStatus status);
  void FailOpen(bool fail);
  void RefuseRun(bool refuse);
  // What the next reads of the open source bring, in order: a sample, or a gap.
  void QueueSample(std::vector<uint8_t> bytes);
  void QueueGap();
  // Once the queue is used up, every further read brings this sample, one per millisecond or so.
  void SetRepeatingSample(std::vector<uint8_t> bytes);
  // The device is unplugged: a pending read and every later one ends the stream, and it can no
  // longer be opened.
  void Vanish();

  // --- observations ---
  int ScopesAlive() const;
  int OpenSources() const;
  // The most sources that were ever open at once.
  int MostOpenSources() const;
  int Breaches() const;
  int64_t SamplesRead() const;
  int Interrupts() const;
  // The media type index of the last Run; nothing before one.
  std::optional<uint32_t> LastRunType() const;
  // Waits until the queue is used up / no source is open; false on timeout.
  bool WaitForQueueUsed(std::chrono::milliseconds timeout) const;
  bool WaitForNoOpenSource(std::chrono::milliseconds timeout) const;

  // --- DsSystem ---
  std::unique_ptr<DsThreadScope> EnterThread() override;
  DsStatus EnumerateDevices(std::vector<DsDevice>& devices) override;
  DsStatus OpenSource(const std::u16string& location, std::unique_ptr<DsSource>& source) override;

 private:
  class Scope;
  class Source;
  struct Read {
    bool gap = false;
    std::vector<uint8_t> bytes;
  };

  // Counts a breach when the calling thread holds no scope. m_mutex held.
  void CheckScopeLocked();

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<FakeDsCamera> m_cameras;
  std::map<std::thread::id, int> m_scopeDepth;
  bool m_failStartUp = false;
  DsStatus m_enumerationStatus = 0;
  bool m_failOpen = false;
  bool m_refuseRun = false;
  std::deque<Read> m_reads;
  std::optional<std::vector<uint8_t>> m_repeating;
  bool m_vanished = false;
  int m_scopesAlive = 0;
  int m_openSources = 0;
  int m_mostOpenSources = 0;
  int m_breaches = 0;
  int64_t m_samplesRead = 0;
  int m_interrupts = 0;
  std::optional<uint32_t> m_lastRunType;
};

}  // namespace velmora::testing
