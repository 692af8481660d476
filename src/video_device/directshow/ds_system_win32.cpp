// SPDX-License-Identifier: Apache-2.0
// The real DirectShow behind DsSystem: the devices of the video-input category with their friendly
// names, device paths and moniker names; a listed device's capture filter in a filter graph with a
// sample grabber and a null renderer; the grabber's buffer callback hands each sample to the
// stream thread's ReadSample. Also the factories of the DirectShow backend and of the system's
// default camera backend, which the backend table registers on Windows.
//
// Every DirectShow object is made through COM (CoCreateInstance): quartz.dll and qedit.dll are
// never imported, so Velmora.dll loads where either is missing and then simply lists no camera.
//
// Threads: COM is started per thread by EnterThread, in the multithreaded apartment unless the host
// has already chosen one for that thread (RPC_E_CHANGED_MODE): then the thread keeps its apartment
// and this scope neither joins nor leaves it. A source is used by the thread that opened it; only
// Interrupt comes from another thread. The grabber's callback runs on DirectShow's streaming
// thread; Handoff's mutex guards what it hands over, and stopping the graph (in the source's
// destructor) waits for that thread, so no callback runs after it.
#include "video_device/directshow/ds_system.h"

#include <dshow.h>
#include <dvdmedia.h>
#include <objbase.h>
#include <qedit.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com_win32.h"
#include "video_device/directshow/ds_backend.h"
#include "video_device/fallback_backend.h"
#include "video_device/media_foundation/mf_backend.h"

namespace velmora {
namespace {

using platform::ComPtr;
using platform::StatusOf;

// qedit.dll's sample grabber and null renderer; mingw-w64's headers do not declare their classes.
constexpr GUID kSampleGrabberClass = {
    0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
constexpr GUID kNullRendererClass = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

// How long a ReadSample waits for a sample before it looks at the graph's events.
constexpr std::chrono::milliseconds kReadSlice{100};

// A media type from EnumMediaTypes, freed with its format block.
class MediaType {
 public:
  MediaType() = default;
  MediaType(const MediaType&) = delete;
  MediaType& operator=(const MediaType&) = delete;
  ~MediaType() { Reset(); }
  AM_MEDIA_TYPE* Get() const { return m_type; }
  AM_MEDIA_TYPE** Out() {
    Reset();
    return &m_type;
  }
  void Reset() {
    if (m_type != nullptr) {
      CoTaskMemFree(m_type->pbFormat);
      if (m_type->pUnk != nullptr) {
        m_type->pUnk->Release();
      }
      CoTaskMemFree(m_type);
      m_type = nullptr;
    }
  }

 private:
  AM_MEDIA_TYPE* m_type = nullptr;
};

std::u16string Utf16Of(const wchar_t* text) {
  return text != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(text))
                         : std::u16string();
}

// The string property `name` of a device; empty when it has none.
std::u16string StringProperty(IPropertyBag* bag, const wchar_t* name) {
  VARIANT value;
  VariantInit(&value);
  std::u16string result;
  if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR) {
    result = Utf16Of(value.bstrVal);
  }
  VariantClear(&value);
  return result;
}

// The moniker's display name; empty when it gives none.
std::u16string MonikerName(IMoniker* moniker) {
  ComPtr<IBindCtx> context;
  if (FAILED(CreateBindCtx(0, context.Out()))) {
    return {};
  }
  LPOLESTR text = nullptr;
  std::u16string result;
  if (SUCCEEDED(moniker->GetDisplayName(context.Get(), nullptr, &text))) {
    result = Utf16Of(text);
  }
  CoTaskMemFree(text);
  return result;
}

// Calls `visit(moniker)` for each device of the video-input category until it returns true.
template <typename Visit>
HRESULT ForEachDevice(Visit&& visit) {
  ComPtr<ICreateDevEnum> devices;
  HRESULT result = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_ICreateDevEnum, devices.OutVoid());
  if (FAILED(result)) {
    return result;
  }
  ComPtr<IEnumMoniker> monikers;
  result = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Out(), 0);
  if (FAILED(result) || result == S_FALSE || !monikers) {
    return FAILED(result) ? result : S_OK;  // S_FALSE: the category is empty
  }
  for (;;) {
    ComPtr<IMoniker> moniker;
    if (monikers->Next(1, moniker.Out(), nullptr) != S_OK) {
      return S_OK;
    }
    if (visit(moniker.Get())) {
      return S_OK;
    }
  }
}

// The first output pin of `filter`.
HRESULT FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted, IPin** pin) {
  *pin = nullptr;
  ComPtr<IEnumPins> pins;
  HRESULT result = filter->EnumPins(pins.Out());
  if (FAILED(result)) {
    return result;
  }
  for (;;) {
    IPin* candidate = nullptr;
    if (pins->Next(1, &candidate, nullptr) != S_OK) {
      return VFW_E_NOT_FOUND;
    }
    PIN_DIRECTION direction{};
    if (SUCCEEDED(candidate->QueryDirection(&direction)) && direction == wanted) {
      *pin = candidate;
      return S_OK;
    }
    candidate->Release();
  }
}

// The video header of a type: its size, and whether its RGB rows come bottom row first.
const BITMAPINFOHEADER* BitmapHeaderOf(const AM_MEDIA_TYPE& type, int64_t* frameTime) {
  if (type.majortype != MEDIATYPE_Video || type.pbFormat == nullptr) {
    return nullptr;
  }
  if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    *frameTime = info->AvgTimePerFrame;
    return &info->bmiHeader;
  }
  if (type.formattype == FORMAT_VideoInfo2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
    *frameTime = info->AvgTimePerFrame;
    return &info->bmiHeader;
  }
  return nullptr;
}

// What the grabber's callback hands to ReadSample: the latest sample (an older one not yet read is
// replaced) and the interruption.
class Handoff final : public ISampleGrabberCB {
 public:
  // IUnknown
  STDMETHODIMP QueryInterface(REFIID id, void** object) override {
    if (id == IID_IUnknown || id == IID_ISampleGrabberCB) {
      *object = static_cast<ISampleGrabberCB*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ::InterlockedIncrement(&m_references); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = ::InterlockedDecrement(&m_references);
    if (left == 0) {
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  // ISampleGrabberCB, on DirectShow's streaming thread.
  STDMETHODIMP SampleCB(double /*time*/, IMediaSample* /*sample*/) override { return S_OK; }
  STDMETHODIMP BufferCB(double /*time*/, BYTE* data, long bytes) override {
    if (data == nullptr || bytes <= 0) {
      return S_OK;
    }
    try {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.assign(data, data + bytes);
        m_hasPending = true;
      }
      m_changed.notify_all();
    } catch (...) {
      // No memory for the copy: the sample is dropped.
    }
    return S_OK;
  }

  // The stream thread's wait: kSample (the sample swapped into `into`), kInterrupted, or kGap
  // when a slice passed without either.
  PullRead Take(std::vector<uint8_t>& into) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, kReadSlice, [this] { return m_interrupted || m_hasPending; });
    if (m_interrupted) {
      return PullRead::kInterrupted;
    }
    if (!m_hasPending) {
      return PullRead::kGap;
    }
    into.swap(m_pending);
    m_hasPending = false;
    return PullRead::kSample;
  }

  void Interrupt() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_interrupted = true;
    }
    m_changed.notify_all();
  }

 private:
  ~Handoff() = default;

  LONG m_references = 1;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<uint8_t> m_pending;
  bool m_hasPending = false;
  bool m_interrupted = false;
};

class GraphSource final : public DsSource {
 public:
  GraphSource() = default;
  GraphSource(const GraphSource&) = delete;
  GraphSource& operator=(const GraphSource&) = delete;

  ~GraphSource() override {
    if (m_control) {
      m_control->Stop();  // returns once the streaming thread has stopped
    }
    if (m_grabber) {
      m_grabber->SetCallback(nullptr, 1);
    }
    if (m_handoff != nullptr) {
      m_handoff->Release();
    }
  }

  // Builds the graph around the device's capture filter; nothing is connected yet.
  HRESULT Build(IMoniker* moniker) {
    m_handoff = new (std::nothrow) Handoff();
    if (m_handoff == nullptr) {
      return E_OUTOFMEMORY;
    }
    HRESULT result = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, m_capture.OutVoid());
    if (SUCCEEDED(result)) {
      result = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                m_graph.OutVoid());
    }
    if (SUCCEEDED(result)) {
      result = CoCreateInstance(kSampleGrabberClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                m_grabberFilter.OutVoid());
    }
    if (SUCCEEDED(result)) {
      result = m_grabberFilter->QueryInterface(IID_ISampleGrabber, m_grabber.OutVoid());
    }
    if (SUCCEEDED(result)) {
      result = CoCreateInstance(kNullRendererClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                m_sink.OutVoid());
    }
    if (SUCCEEDED(result)) {
      result = m_graph->AddFilter(m_capture.Get(), L"capture");
    }
    if (SUCCEEDED(result)) {
      result = m_graph->AddFilter(m_grabberFilter.Get(), L"grabber");
    }
    if (SUCCEEDED(result)) {
      result = m_graph->AddFilter(m_sink.Get(), L"sink");
    }
    if (SUCCEEDED(result)) {
      result = FirstPin(m_capture.Get(), PINDIR_OUTPUT, m_capturePin.Out());
    }
    return result;
  }

  DsStatus MediaTypes(std::vector<DsMediaType>& types) override {
    types.clear();
    ComPtr<IEnumMediaTypes> list;
    HRESULT result = m_capturePin->EnumMediaTypes(list.Out());
    if (FAILED(result)) {
      return StatusOf(result);
    }
    for (uint32_t index = 0;; ++index) {
      MediaType type;
      if (list->Next(1, type.Out(), nullptr) != S_OK) {
        return 0;
      }
      int64_t frameTime = 0;
      const BITMAPINFOHEADER* header = BitmapHeaderOf(*type.Get(), &frameTime);
      if (header == nullptr || header->biWidth <= 0 || header->biHeight == 0) {
        continue;  // a type without a video size can never be the one asked for
      }
      DsMediaType entry;
      entry.index = index;
      const GUID& subtype = type.Get()->subtype;
      entry.subtype.data1 = static_cast<uint32_t>(subtype.Data1);
      entry.subtype.data2 = subtype.Data2;
      entry.subtype.data3 = subtype.Data3;
      for (int i = 0; i < 8; ++i) {
        entry.subtype.data4[i] = subtype.Data4[i];
      }
      entry.width = static_cast<int32_t>(header->biWidth);
      entry.height = static_cast<int32_t>(std::labs(header->biHeight));
      entry.bottomUp = header->biHeight > 0;
      entry.frameTime = frameTime;
      types.push_back(entry);
    }
  }

  DsStatus SetType(uint32_t index) override {
    MediaType type;
    HRESULT result = TypeAt(index, type);
    // The device's own list of formats, where it has one, is told first; a capture pin without it
    // still connects in any type it enumerates.
    ComPtr<IAMStreamConfig> config;
    if (SUCCEEDED(result) &&
        SUCCEEDED(m_capturePin->QueryInterface(IID_IAMStreamConfig, config.OutVoid()))) {
      config->SetFormat(type.Get());
    }
    if (SUCCEEDED(result)) {
      result = m_grabber->SetMediaType(type.Get());
    }
    ComPtr<IPin> grabberIn;
    ComPtr<IPin> grabberOut;
    ComPtr<IPin> sinkIn;
    if (SUCCEEDED(result)) {
      result = FirstPin(m_grabberFilter.Get(), PINDIR_INPUT, grabberIn.Out());
    }
    if (SUCCEEDED(result)) {
      result = FirstPin(m_grabberFilter.Get(), PINDIR_OUTPUT, grabberOut.Out());
    }
    if (SUCCEEDED(result)) {
      result = FirstPin(m_sink.Get(), PINDIR_INPUT, sinkIn.Out());
    }
    if (SUCCEEDED(result)) {
      result = m_graph->ConnectDirect(m_capturePin.Get(), grabberIn.Get(), type.Get());
    }
    if (SUCCEEDED(result)) {
      result = m_graph->ConnectDirect(grabberOut.Get(), sinkIn.Get(), nullptr);
    }
    if (SUCCEEDED(result)) {
      result = m_grabber->SetBufferSamples(FALSE);
    }
    if (SUCCEEDED(result)) {
      result = m_grabber->SetOneShot(FALSE);
    }
    if (SUCCEEDED(result)) {
      result = m_grabber->SetCallback(m_handoff, 1);  // BufferCB
    }
    // No reference clock: every sample is handed over as it comes, none is held back or dropped.
    ComPtr<IMediaFilter> timing;
    if (SUCCEEDED(result) &&
        SUCCEEDED(m_graph->QueryInterface(IID_IMediaFilter, timing.OutVoid()))) {
      timing->SetSyncSource(nullptr);
    }
    if (SUCCEEDED(result)) {
      m_graph->QueryInterface(IID_IMediaEvent, m_events.OutVoid());
      result = m_graph->QueryInterface(IID_IMediaControl, m_control.OutVoid());
    }
    if (SUCCEEDED(result)) {
      result = m_control->Run();  // S_FALSE: still on its way to running
    }
    return StatusOf(result);
  }

  PullRead ReadSample(PullSample& sample) override {
    const PullRead read = m_handoff->Take(m_current);
    if (read == PullRead::kSample) {
      sample.data = m_current.data();
      sample.bytes = m_current.size();
      return read;
    }
    if (read == PullRead::kGap && Ended()) {
      return PullRead::kEnded;
    }
    return read;
  }

  void Interrupt() override { m_handoff->Interrupt(); }

 private:
  // Media type `index` of the capture pin.
  HRESULT TypeAt(uint32_t index, MediaType& type) {
    ComPtr<IEnumMediaTypes> list;
    HRESULT result = m_capturePin->EnumMediaTypes(list.Out());
    if (SUCCEEDED(result) && index > 0) {
      result = list->Skip(index);
    }
    if (SUCCEEDED(result) && list->Next(1, type.Out(), nullptr) != S_OK) {
      result = VFW_E_NOT_FOUND;
    }
    return result == S_FALSE ? VFW_E_NOT_FOUND : result;
  }

  // Whether the graph reported the device gone, an error, or the stream's end.
  bool Ended() {
    if (!m_events) {
      return false;
    }
    long code = 0;
    LONG_PTR first = 0;
    LONG_PTR second = 0;
    bool ended = false;
    while (m_events->GetEvent(&code, &first, &second, 0) == S_OK) {
      ended = ended || code == EC_DEVICE_LOST || code == EC_ERRORABORT || code == EC_COMPLETE ||
              code == EC_STREAM_ERROR_STOPPED || code == EC_ERRORABORTEX;
      m_events->FreeEventParams(code, first, second);
    }
    return ended;
  }

  Handoff* m_handoff = nullptr;
  ComPtr<IBaseFilter> m_capture;
  ComPtr<IGraphBuilder> m_graph;
  ComPtr<IBaseFilter> m_grabberFilter;
  ComPtr<ISampleGrabber> m_grabber;
  ComPtr<IBaseFilter> m_sink;
  ComPtr<IPin> m_capturePin;
  ComPtr<IMediaControl> m_control;
  ComPtr<IMediaEvent> m_events;
  std::vector<uint8_t> m_current;  // the last sample read
};

class ComScope final : public PullThreadScope {
 public:
  explicit ComScope(bool leaveCom) : m_leaveCom(leaveCom) {}
  ~ComScope() override {
    if (m_leaveCom) {
      CoUninitialize();
    }
  }

 private:
  const bool m_leaveCom;  // false when the host's apartment was there before
};

class WindowsDsSystem final : public DsSystem {
 public:
  std::unique_ptr<PullThreadScope> EnterThread() override {
    bool leaveCom = false;
    if (!platform::JoinCom(leaveCom)) {
      return nullptr;
    }
    std::unique_ptr<PullThreadScope> scope(new (std::nothrow) ComScope(leaveCom));
    if (!scope && leaveCom) {
      CoUninitialize();
    }
    return scope;
  }

  DsStatus EnumerateDevices(std::vector<DsDevice>& devices) override {
    devices.clear();
    HRESULT failure = S_OK;
    const HRESULT result = ForEachDevice([&](IMoniker* moniker) {
      try {
        DsDevice device;
        device.location = MonikerName(moniker);
        ComPtr<IPropertyBag> bag;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.OutVoid()))) {
          device.friendlyName = StringProperty(bag.Get(), L"FriendlyName");
          device.devicePath = StringProperty(bag.Get(), L"DevicePath");
        }
        if (!device.location.empty()) {
          devices.push_back(std::move(device));
        }
        return false;
      } catch (const std::bad_alloc&) {
        failure = E_OUTOFMEMORY;
        return true;
      }
    });
    return StatusOf(FAILED(result) ? result : failure);
  }

  DsStatus OpenSource(const std::u16string& location, std::unique_ptr<DsSource>& source) override {
    source.reset();
    // Opened through its entry in a fresh enumeration: a location the system does not list is
    // never opened.
    HRESULT opened = VFW_E_NOT_FOUND;
    std::unique_ptr<GraphSource> graph;
    const HRESULT result = ForEachDevice([&](IMoniker* moniker) {
      try {
        if (MonikerName(moniker) != location) {
          return false;
        }
        graph.reset(new GraphSource());
        opened = graph->Build(moniker);
      } catch (const std::bad_alloc&) {
        opened = E_OUTOFMEMORY;
      }
      return true;
    });
    if (FAILED(result)) {
      return StatusOf(result);
    }
    if (FAILED(opened)) {
      return StatusOf(opened);
    }
    source = std::move(graph);
    return 0;
  }
};

}  // namespace

DsSystem& RealDsSystem() {
  static WindowsDsSystem system;
  return system;
}

std::unique_ptr<VideoBackend> MakeDsBackend() {
  return std::make_unique<DsBackend>(RealDsSystem());
}

// The system's cameras: Media Foundation's, else (its DLLs missing, or no camera listed)
// DirectShow's.
std::unique_ptr<VideoBackend> MakeSystemCameraBackend() {
  std::vector<FallbackBackend::Choice> choices;
  choices.push_back({"Media Foundation", std::make_unique<MfBackend>(RealMfSystem())});
  choices.push_back({"DirectShow", MakeDsBackend()});
  return std::make_unique<FallbackBackend>(std::move(choices));
}

}  // namespace velmora
