// SPDX-License-Identifier: Apache-2.0
// The real Media Foundation behind MfSystem: device enumeration with MFEnumDeviceSources, the
// listed device with a given symbolic link activated, and a synchronous source reader on its
// native types (no converters). Also the backend's factory, which the backend table registers on
// Windows.
//
// Media Foundation's DLLs (mfplat, mf, mfreadwrite) are not imported: Windows N editions lack them
// unless the Media Feature Pack is installed, and an import of theirs would keep Velmora.dll from
// loading at all there. They are loaded from the system folder when the backend first needs them,
// and their functions found by name; without them the backend finds no camera and one diagnostic
// line says why. Once loaded they stay for the rest of the process (FreeLibrary is not allowed at
// this library's unload, which runs under the loader lock).
//
// Threads: COM and Media Foundation are started per thread by EnterThread, in the multithreaded
// apartment unless the host has already chosen one for that thread (CoInitializeEx gives
// RPC_E_CHANGED_MODE): then the thread keeps its apartment and this scope neither joins nor leaves
// it. A source is used by the thread that opened it; only Interrupt comes from another thread, and
// never during the destructor (the backend withdraws a source before destroying it).
#include "video_device/media_foundation/mf_system.h"

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "platform/com_win32.h"
#include "video_device/media_foundation/mf_backend.h"

namespace velmora {
namespace {

using platform::ComPtr;
using platform::StatusOf;

// The Media Foundation functions the backend calls, found in the system's DLLs.
struct MfFunctions {
  decltype(&::MFStartup) startup = nullptr;
  decltype(&::MFShutdown) shutdown = nullptr;
  decltype(&::MFCreateAttributes) createAttributes = nullptr;
  decltype(&::MFEnumDeviceSources) enumDeviceSources = nullptr;
  decltype(&::MFCreateSourceReaderFromMediaSource) createSourceReaderFromMediaSource = nullptr;
};

// The module `name` from the system folder (never from the host's folder or the current one).
HMODULE LoadSystemModule(const wchar_t* name) noexcept {
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return nullptr;
  }
  std::wstring path;
  try {
    path.assign(folder, length);
    path.append(L"\\").append(name);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return ::LoadLibraryW(path.c_str());
}

template <typename Function>
bool Find(HMODULE module, const char* name, Function& function) noexcept {
  function =
      module != nullptr
          ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)))
          : nullptr;
  return function != nullptr;
}

// Loads the three DLLs and finds the functions; null (after one diagnostic line) when any of them
// is missing. The first call loads; every later one gives the same answer.
const MfFunctions* LoadMfFunctions() noexcept {
  static const MfFunctions* const loaded = []() noexcept -> const MfFunctions* {
    static MfFunctions functions;
    const HMODULE platform = LoadSystemModule(L"mfplat.dll");
    const HMODULE pipeline = LoadSystemModule(L"mf.dll");
    const HMODULE readWrite = LoadSystemModule(L"mfreadwrite.dll");
    if (platform == nullptr || pipeline == nullptr || readWrite == nullptr) {
      Diagnose(
          "Media Foundation is missing: mfplat.dll, mf.dll or mfreadwrite.dll cannot be loaded "
          "(Windows N editions need the Media Feature Pack), so no camera can be used");
      return nullptr;
    }
    if (!Find(platform, "MFStartup", functions.startup) ||
        !Find(platform, "MFShutdown", functions.shutdown) ||
        !Find(platform, "MFCreateAttributes", functions.createAttributes) ||
        !Find(pipeline, "MFEnumDeviceSources", functions.enumDeviceSources) ||
        !Find(readWrite, "MFCreateSourceReaderFromMediaSource",
              functions.createSourceReaderFromMediaSource)) {
      Diagnose(
          "Media Foundation is too old: mfplat.dll, mf.dll or mfreadwrite.dll lacks a function "
          "the camera needs, so no camera can be used");
      return nullptr;
    }
    return &functions;
  }();
  return loaded;
}

constexpr DWORD kVideoStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);

// The string `key` of `attributes`; empty when there is none.
std::u16string AllocatedString(IMFAttributes* attributes, REFGUID key) noexcept {
  WCHAR* text = nullptr;
  UINT32 length = 0;
  std::u16string result;
  if (SUCCEEDED(attributes->GetAllocatedString(key, &text, &length)) && text != nullptr) {
    try {
      result.assign(reinterpret_cast<const char16_t*>(text), length);
    } catch (const std::bad_alloc&) {
      result.clear();  // no memory: as if the device had no such string
    }
  }
  CoTaskMemFree(text);
  return result;
}

class ComMfScope final : public PullThreadScope {
 public:
  ComMfScope(const MfFunctions& mf, bool leaveCom) : m_mf(mf), m_leaveCom(leaveCom) {}
  ~ComMfScope() override {
    m_mf.shutdown();
    if (m_leaveCom) {
      CoUninitialize();
    }
  }

 private:
  const MfFunctions& m_mf;
  const bool m_leaveCom;  // false when the host's apartment was there before
};

class ReaderSource final : public MfSource {
 public:
  ReaderSource(IMFMediaSource* source, IMFSourceReader* reader)
      : m_source(source), m_reader(reader) {}
  ReaderSource(const ReaderSource&) = delete;
  ReaderSource& operator=(const ReaderSource&) = delete;

  ~ReaderSource() override {
    UnlockBuffer();
    m_reader->Release();
    // The reader shuts the source down as it goes; once more does no harm.
    m_source->Shutdown();
    m_source->Release();
  }

  MfStatus MediaTypes(std::vector<MfMediaType>& types) override {
    types.clear();
    for (DWORD index = 0;; ++index) {
      ComPtr<IMFMediaType> native;
      const HRESULT result = m_reader->GetNativeMediaType(kVideoStream, index, native.Out());
      if (result == MF_E_NO_MORE_TYPES) {
        return 0;
      }
      if (FAILED(result)) {
        return StatusOf(result);
      }
      MfMediaType type;
      type.index = index;
      GUID subtype{};
      UINT32 width = 0;
      UINT32 height = 0;
      if (FAILED(native->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
          FAILED(MFGetAttributeSize(native.Get(), MF_MT_FRAME_SIZE, &width, &height)) ||
          width > INT32_MAX || height > INT32_MAX) {
        continue;  // a type without a subtype or size can never be the one asked for
      }
      type.subtype.data1 = static_cast<uint32_t>(subtype.Data1);
      type.subtype.data2 = subtype.Data2;
      type.subtype.data3 = subtype.Data3;
      for (int i = 0; i < 8; ++i) {
        type.subtype.data4[i] = subtype.Data4[i];
      }
      type.width = static_cast<int32_t>(width);
      type.height = static_cast<int32_t>(height);
      UINT32 stride = 0;
      if (SUCCEEDED(native->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride))) {
        type.stride = static_cast<int32_t>(stride);  // stored as a signed value in 32 bits
      }
      UINT32 numerator = 0;
      UINT32 denominator = 0;
      if (SUCCEEDED(
              MFGetAttributeRatio(native.Get(), MF_MT_FRAME_RATE, &numerator, &denominator))) {
        type.frameRateNumerator = numerator;
        type.frameRateDenominator = denominator;
      }
      types.push_back(type);
    }
  }

  MfStatus SetType(uint32_t index) override {
    ComPtr<IMFMediaType> native;
    HRESULT result = m_reader->GetNativeMediaType(kVideoStream, index, native.Out());
    if (SUCCEEDED(result)) {
      result = m_reader->SetCurrentMediaType(kVideoStream, nullptr, native.Get());
    }
    if (SUCCEEDED(result)) {
      result =
          m_reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE);
    }
    if (SUCCEEDED(result)) {
      result = m_reader->SetStreamSelection(kVideoStream, TRUE);
    }
    return StatusOf(result);
  }

  PullRead ReadSample(PullSample& sample) override {
    UnlockBuffer();
    if (m_interrupted.load()) {
      return PullRead::kInterrupted;
    }
    DWORD stream = 0;
    DWORD flags = 0;
    LONGLONG timestamp = 0;
    ComPtr<IMFSample> read;
    const HRESULT result =
        m_reader->ReadSample(kVideoStream, 0, &stream, &flags, &timestamp, read.Out());
    if (m_interrupted.load()) {
      return PullRead::kInterrupted;
    }
    // A failure here is the device gone (MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED), the source
    // shut down, or a fault of the driver: the stream is over in every case. A changed type would
    // bring samples of another size or format.
    if (FAILED(result) || (flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM |
                                    MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED)) != 0) {
      return PullRead::kEnded;
    }
    if (!read) {
      return PullRead::kGap;  // a stream tick
    }
    if (FAILED(read->ConvertToContiguousBuffer(m_buffer.Out()))) {
      return PullRead::kGap;
    }
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(m_buffer->Lock(&data, nullptr, &length))) {
      m_buffer.Reset();
      return PullRead::kGap;
    }
    m_locked = true;
    sample.data = data;
    sample.bytes = length;
    return PullRead::kSample;
  }

  void Interrupt() override {
    m_interrupted.store(true);
    // A pending synchronous read returns once its source is shut down.
    m_source->Shutdown();
  }

 private:
  void UnlockBuffer() {
    if (m_locked) {
      m_buffer->Unlock();
      m_locked = false;
    }
    m_buffer.Reset();
  }

  IMFMediaSource* const m_source;
  IMFSourceReader* const m_reader;
  ComPtr<IMFMediaBuffer> m_buffer;  // of the last sample, locked while its bytes are in use
  bool m_locked = false;
  std::atomic<bool> m_interrupted{false};
};

// The video capture devices the system lists; the caller releases each and frees the array.
HRESULT ListDevices(const MfFunctions& mf, IMFActivate*** activates, UINT32* count) {
  *activates = nullptr;
  *count = 0;
  ComPtr<IMFAttributes> attributes;
  HRESULT result = mf.createAttributes(attributes.Out(), 1);
  if (SUCCEEDED(result)) {
    result = attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                                 MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  }
  if (SUCCEEDED(result)) {
    result = mf.enumDeviceSources(attributes.Get(), activates, count);
  }
  if (FAILED(result)) {
    *activates = nullptr;
    *count = 0;
  }
  return result;
}

void FreeDevices(IMFActivate** activates, UINT32 count) {
  for (UINT32 i = 0; activates != nullptr && i < count; ++i) {
    if (activates[i] != nullptr) {
      activates[i]->Release();
    }
  }
  CoTaskMemFree(activates);
}

// The media source of the listed device with this symbolic link.
HRESULT ActivateListed(const MfFunctions& mf, const std::u16string& symbolicLink,
                       IMFMediaSource** source) {
  *source = nullptr;
  IMFActivate** activates = nullptr;
  UINT32 count = 0;
  HRESULT result = ListDevices(mf, &activates, &count);
  if (FAILED(result)) {
    return result;
  }
  result = MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;  // not listed (any more)
  for (UINT32 i = 0; i < count; ++i) {
    if (activates[i] != nullptr &&
        AllocatedString(activates[i], MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK) ==
            symbolicLink) {
      result = activates[i]->ActivateObject(IID_PPV_ARGS(source));
      if (FAILED(result)) {
        *source = nullptr;
      }
      break;
    }
  }
  FreeDevices(activates, count);
  return result;
}

class WindowsMfSystem final : public MfSystem {
 public:
  std::unique_ptr<PullThreadScope> EnterThread() override {
    const MfFunctions* const mf = LoadMfFunctions();
    if (mf == nullptr) {
      return nullptr;
    }
    bool leaveCom = false;
    if (!platform::JoinCom(leaveCom)) {
      return nullptr;
    }
    if (FAILED(mf->startup(MF_VERSION, MFSTARTUP_LITE))) {
      if (leaveCom) {
        CoUninitialize();
      }
      return nullptr;
    }
    std::unique_ptr<PullThreadScope> scope(new (std::nothrow) ComMfScope(*mf, leaveCom));
    if (!scope) {
      mf->shutdown();
      if (leaveCom) {
        CoUninitialize();
      }
    }
    return scope;
  }

  MfStatus EnumerateDevices(std::vector<MfDevice>& devices) override {
    devices.clear();
    const MfFunctions* const mf = LoadMfFunctions();
    if (mf == nullptr) {
      return static_cast<MfStatus>(E_NOTIMPL);
    }
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    HRESULT result = ListDevices(*mf, &activates, &count);
    for (UINT32 i = 0; SUCCEEDED(result) && i < count; ++i) {
      if (activates[i] == nullptr) {
        continue;
      }
      try {
        devices.push_back(
            {AllocatedString(activates[i], MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK),
             AllocatedString(activates[i], MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME)});
      } catch (const std::bad_alloc&) {
        result = E_OUTOFMEMORY;
      }
    }
    FreeDevices(activates, count);
    return StatusOf(result);
  }

  MfStatus OpenSource(const std::u16string& symbolicLink,
                      std::unique_ptr<MfSource>& source) override {
    source.reset();
    const MfFunctions* const mf = LoadMfFunctions();
    if (mf == nullptr) {
      return static_cast<MfStatus>(E_NOTIMPL);
    }
    // Activated through its entry in a fresh enumeration rather than MFCreateDeviceSource: a link
    // the system does not list is never opened (and Wine 8 lacks MFCreateDeviceSource).
    IMFMediaSource* mediaSource = nullptr;
    HRESULT result = ActivateListed(*mf, symbolicLink, &mediaSource);
    if (FAILED(result)) {
      return StatusOf(result);
    }
    // The device's own types only: no decoder or colour converter between it and the reader.
    ComPtr<IMFAttributes> readerAttributes;
    result = mf->createAttributes(readerAttributes.Out(), 1);
    if (SUCCEEDED(result)) {
      result = readerAttributes->SetUINT32(MF_READWRITE_DISABLE_CONVERTERS, TRUE);
    }
    IMFSourceReader* reader = nullptr;
    if (SUCCEEDED(result)) {
      result = mf->createSourceReaderFromMediaSource(mediaSource, readerAttributes.Get(), &reader);
    }
    if (SUCCEEDED(result)) {
      source.reset(new (std::nothrow) ReaderSource(mediaSource, reader));
      if (!source) {
        result = E_OUTOFMEMORY;
      }
    }
    if (FAILED(result)) {
      if (reader != nullptr) {
        reader->Release();
      }
      mediaSource->Shutdown();
      mediaSource->Release();
    }
    return StatusOf(result);
  }
};

}  // namespace

MfSystem& RealMfSystem() {
  static WindowsMfSystem system;
  return system;
}

std::unique_ptr<VideoBackend> MakeMfBackend() {
  return std::make_unique<MfBackend>(RealMfSystem());
}

}  // namespace velmora
