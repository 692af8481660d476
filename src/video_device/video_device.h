// SPDX-License-Identifier: Apache-2.0
// The video device library as the capture dialog calls it: the device enumerator, the video object
// that streams one head and takes snapshots, and the media subtypes a head is started with.
//
// What callers rely on (every backend keeps these promises):
//  - After StartStream returns 0, every added receiver gets each frame through ReceiveFrame, in the
//    frame layout of frame_interfaces.h, at the requested size, on a thread of the backend's own.
//  - TakeSnapshot delivers exactly one EVT_PHOTO_CAPTURED to the registered listener (or none when
//    no frame comes within its bound) and returns only after the listener has returned.
//  - After Release, nothing reaches the listener or the receivers, and no thread of the object
//    runs.
#pragma once

#include <cstdint>
#include <string>

#include "core/frame_interfaces.h"

namespace velmora {

// A media subtype GUID, passed by value as the camera interface does.
struct MediaSubtype {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};

  friend constexpr bool operator==(const MediaSubtype&, const MediaSubtype&) = default;
};

// {47504A4D-0000-0010-8000-00AA00389B71}: motion JPEG; the FourCC is data1.
inline constexpr MediaSubtype MEDIASUBTYPE_MJPG{
    0x47504A4D, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// {32595559-0000-0010-8000-00AA00389B71}: packed YUV 4:2:2.
inline constexpr MediaSubtype MEDIASUBTYPE_YUY2{
    0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// One camera head's stream and its snapshots. Made by CreateVideoOperate and freed by Release; the
// listener and receivers it is given are never owned. All operations are called from one thread
// (the dialog's); frames and events are delivered on the object's own threads. Results are 0 on
// success. Declared in the order of the camera interface's operation table.
class IVideoOperate {
 public:
  virtual int32_t Initialize() = 0;
  // Stops everything and frees the object; it is not used again.
  virtual int32_t Release() = 0;
  virtual int32_t RegisterEventListener(IEventListener* listener) = 0;
  virtual int32_t TeardownStep1() = 0;
  virtual int32_t AddStreamReceiver(IStreamReciver* receiver) = 0;
  virtual int32_t RemoveStreamReceiver(IStreamReciver* receiver) = 0;
  virtual int32_t TeardownStep2() = 0;
  virtual int32_t SelectDevice(std::u16string displayName) = 0;
  virtual int32_t StopStream() = 0;
  // 0 when the head streams at exactly width × height in that subtype; non-zero when the device
  // refuses the subtype or the size.
  virtual int32_t StartStream(int32_t width, int32_t height, MediaSubtype subtype) = 0;
  virtual int32_t TakeSnapshot(std::u16string path, int32_t flags) = 0;

 protected:
  ~IVideoOperate() = default;
};

// A new video object of the active camera backend, or nullptr when none can be made.
IVideoOperate* CreateVideoOperate();

// The one teardown of a video object, which the dialog, the exit entry and the camera tool run:
// TeardownStep1, TeardownStep2, StopStream and Release, in that order; `video` is null afterwards.
// Nothing happens for a null pointer.
void ReleaseVideoObject(IVideoOperate*& video);

// The device enumerator. One lives in the dialog object for the library's lifetime; InitialLib and
// ReleaseLib pair up per dialog run. Called on the dialog's thread only.
class Tarvo_DeviceEnum {
 public:
  int32_t InitialLib();
  // Number of video devices; negative on error.
  int32_t EnumVideoDevice();
  // Writes the display name of device `index` (from 0) into `name`; 0 on success. The name holds
  // "VID" and "PID", each followed by one separator and four upper-case hexadecimal digits.
  int32_t GetDevDisplayName(std::u16string& name, int32_t index);
  int32_t ReleaseLib();
};

}  // namespace velmora
