// SPDX-License-Identifier: Apache-2.0
// A scripted camera backend for tests: it plays the device enumerator and every video object the
// code under test creates, records each call in order, and answers from a script.
//
// Threads: the script and the log are guarded by one mutex, so calls may come from any thread.
// While streaming is switched on, a feeder thread per video object delivers frames to its
// receivers; StopStream, Release and the destructor join it (stop flag, notify, join).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "video_device/video_backend.h"

namespace velmora::testing {

// One recorded call. `object` is 0 for the enumerator, else the video object's number (1, 2, ...
// in creation order); `text` spells the operation and its arguments, e.g.
// "StartStream(1600,1200,MJPG)", "SelectDevice(<name in UTF-8>)", "AddStreamReceiver(0x...)".
struct RecordedCall {
  int object = 0;
  std::string text;
};

// A frame for snapshots and streaming, in the frame layout (BGR, 4-byte rows).
struct ScriptedFrame {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t aux = 0;
  std::vector<uint8_t> bytes;

  // A frame of the given size whose every pixel is (blue, green, red).
  static ScriptedFrame Uniform(int32_t width, int32_t height, uint8_t blue, uint8_t green,
                               uint8_t red);
};

class ScriptedCamera final : public VideoBackend {
 public:
  // Installs itself as the active backend; the destructor uninstalls it and joins every feeder.
  ScriptedCamera();
  ~ScriptedCamera() override;
  ScriptedCamera(const ScriptedCamera&) = delete;
  ScriptedCamera& operator=(const ScriptedCamera&) = delete;

  // --- script (any thread) ---
  void SetDeviceNames(std::vector<std::u16string> names);
  // Overrides the count EnumVideoDevice returns (for instance a negative error).
  void SetEnumerationResult(int32_t count);
  // Makes GetDevDisplayName fail (result -1, name untouched) for this index.
  void FailDisplayName(int32_t index);
  // Results of the next StartStream calls, in order; once used up, StartStream returns 0.
  void QueueStartStreamResults(std::vector<int32_t> results);
  // Makes CreateVideoOperate return nullptr.
  void SetCreateFails(bool fails);
  // The frame TakeSnapshot delivers; without one, TakeSnapshot delivers nothing.
  void SetSnapshotFrame(std::optional<ScriptedFrame> frame);
  // While on, a started stream delivers uniform frames of its size from its own thread, one per
  // `period` (about), until StopStream.
  void SetStreaming(bool on, std::chrono::milliseconds period = std::chrono::milliseconds(5));
  // A picture to stream in place of the uniform frames at its own size (one per size; a later one
  // of the same size replaces the earlier). Takes effect from the next StartStream.
  void SetStreamFrame(ScriptedFrame frame);

  // --- observation (any thread) ---
  std::vector<RecordedCall> Calls() const;
  // The texts of all calls, or only those of one object.
  std::vector<std::string> CallTexts() const;
  std::vector<std::string> CallTextsOf(int object) const;
  void ClearCalls();
  // Number of video objects created so far, and how many are not yet released.
  int ObjectsCreated() const;
  int ObjectsAlive() const;
  // Frames delivered by all feeders so far.
  int64_t FramesDelivered() const;

  // --- VideoBackend ---
  int32_t InitialLib() override;
  int32_t EnumVideoDevice() override;
  int32_t GetDevDisplayName(std::u16string& name, int32_t index) override;
  int32_t ReleaseLib() override;
  IVideoOperate* CreateVideoOperate() override;

 private:
  class Video;
  friend class Video;

  void Record(int object, std::string text);

  mutable std::mutex m_mutex;  // guards every field below
  std::vector<std::u16string> m_names;
  std::optional<int32_t> m_enumResult;
  std::vector<int32_t> m_failingNames;
  std::deque<int32_t> m_startResults;
  bool m_createFails = false;
  std::optional<ScriptedFrame> m_snapshot;
  bool m_streaming = false;
  std::chrono::milliseconds m_period{5};
  std::vector<ScriptedFrame> m_streamFrames;
  std::vector<RecordedCall> m_calls;
  int m_created = 0;
  int m_alive = 0;
  int64_t m_framesDelivered = 0;
  std::vector<Video*> m_liveObjects;
};

// Text of a subtype as the log spells it: "MJPG", "YUY2" or "other".
std::string SubtypeName(const MediaSubtype& subtype);

}  // namespace velmora::testing
