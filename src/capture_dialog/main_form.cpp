// SPDX-License-Identifier: Apache-2.0
#include "capture_dialog/main_form.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include "capture_dialog/capture_options.h"
#include "capture_dialog/settings_file.h"
#include "core/diagnostics.h"
#include "platform/text_conversion.h"
#include "platform/tick_counter.h"
#include "resources/dialog_template.h"

namespace velmora {
namespace {

// Frame sizes of the two heads.
constexpr int32_t kSecondaryWidth = 800;
constexpr int32_t kSecondaryHeight = 600;
constexpr int32_t kMainWidth = 1600;
constexpr int32_t kMainHeight = 1200;

// Keyboard tuning, all in single precision.
constexpr float kShrinkStep = 0.01f;
constexpr float kShrinkLow = 0.01f;
constexpr float kShrinkHigh = 0.1f;
constexpr int32_t kThresholdStep = 10;
constexpr int32_t kThresholdLow = 30;
constexpr int32_t kThresholdHigh = 120;
constexpr uint32_t kMessageDuration = 2000;
// The hands-free count is shown anew with every report; it goes soon after the reports stop.
constexpr uint32_t kStillnessMessageDuration = 600;

// Values of a start-up without a settings file.
constexpr int32_t kDefaultThreshold = 80;
constexpr float kDefaultShrink = 0.01f;

// The (up to) four characters that begin 4 positions after the first occurrence of `marker`
// (the marker, one separator, then the identifier); nothing when the marker is missing.
std::optional<std::u16string_view> IdentifierAfter(std::u16string_view name,
                                                   std::u16string_view marker) {
  const size_t at = name.find(marker);
  if (at == std::u16string_view::npos) {
    return std::nullopt;
  }
  const size_t start = at + 4;
  if (start >= name.size()) {
    return std::u16string_view();
  }
  return name.substr(start, 4);
}

}  // namespace

HeadRole HeadRoleOf(std::u16string_view displayName) {
  const auto product = IdentifierAfter(displayName, u"PID");
  const auto vendor = IdentifierAfter(displayName, u"VID");
  if (!product || !vendor) {
    return HeadRole::kNone;
  }
  if ((*product == u"7D20" && *vendor == u"2E53") || (*product == u"5F18" && *vendor == u"3A91")) {
    return HeadRole::kSecondary;
  }
  if ((*product == u"4C6B" && *vendor == u"2E53") || (*product == u"1A2D" && *vendor == u"3A91")) {
    return HeadRole::kMain;
  }
  return HeadRole::kNone;
}

int32_t PercentShown(float value) {
  const double percent = static_cast<double>(value) * 100.0;
  if (std::isnan(percent)) {
    return 0;
  }
  if (percent >= 2147483647.0) {
    return std::numeric_limits<int32_t>::max();
  }
  if (percent <= -2147483648.0) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(percent);
}

int32_t CMainForm::DoModal() {
  try {
    ui::DialogMessageMap messages;
    messages.onInitDialog = [this](ui::DialogWindow window) { return OnInitDialog(window); };
    messages.onClose = [this] { OnClose(); };
    messages.onCancel = [this] { OnCancel(); };
    messages.commands = {
        {resources::IDC_MAIN_HEAD, [this] { OnMainHead(); }},
        {resources::IDC_SHUTTER, [this] { OnShutter(); }},
        {resources::IDC_SECONDARY_HEAD, [this] { OnSecondaryHead(); }},
    };
    messages.preTranslateMessage = [this](const ui::WindowMessage& message) {
      return PreTranslateMessage(message);
    };
    const int32_t result = ui::RunModalDialog(resources::CaptureDialogTemplate(), messages);
    if (m_video != nullptr) {
      // The run ended without the shutter or the close command (a handler failed, or the toolkit
      // ended the loop): no run may leave the camera streaming.
      ReleaseVideo();
    }
    // No frame arrives any more: no worker may outlive the run (see the stop order).
    m_detector.StopWorker();
    return result;
  } catch (...) {
    try {
      if (m_video != nullptr) {
        ReleaseVideo();
      }
      m_detector.StopWorker();
    } catch (...) {
    }
    return ui::kDialogFailed;
  }
}

int32_t CMainForm::OnInitDialog(ui::DialogWindow window) {
  // 1. Bind the controls of this run's window.
  m_window = window;
  {
    MutexLock lock(m_autoMutex);
    m_poster = window.Poster();
  }
  StopStillnessWatch();
  m_previewCtrl = window.Control(resources::IDC_PREVIEW);
  m_shutterButton = window.Control(resources::IDC_SHUTTER);
  m_mainHeadButton = window.Control(resources::IDC_MAIN_HEAD);
  m_secondaryHeadButton = window.Control(resources::IDC_SECONDARY_HEAD);

  // 2.
  m_shrinkX = kDefaultShrink;
  m_shrinkY = kDefaultShrink;
  m_mainHead = 0;
  m_secondaryHead = 0;

  // 3. The settings file sets shrinkY, shrinkX and the threshold, in that order.
  TuningValues values{m_cropThreshold, m_shrinkX, m_shrinkY};
  if (LoadSettings(SettingsDirectory(), values)) {
    m_shrinkY = values.shrinkY;
    m_shrinkX = values.shrinkX;
    m_cropThreshold = values.cropThreshold;
  } else {
    m_cropThreshold = kDefaultThreshold;
  }
  // The capture options beside it; problems with them go to stderr, the run starts regardless.
  m_options = LoadCaptureOptionsReporting(SettingsDirectory());

  // 4.
  m_deviceEnum.InitialLib();
  const int32_t count = m_deviceEnum.EnumVideoDevice();
  if (count < 0) {
    Diagnose("the cameras could not be listed (" + std::to_string(count) +
             "); the dialog opens without video");
    return count;
  }
  if (count == 0) {
    Diagnose("no camera found; the dialog opens without video");
  }

  // 5. A video object held over from an earlier run is used unchanged.
  if (m_video == nullptr) {
    m_video = CreateVideoOperate();
    if (m_video != nullptr) {
      m_video->Initialize();
      m_video->RegisterEventListener(Listener());
      m_video->AddStreamReceiver(&m_preview);
    }
  }

  // 6.
  AssignHeadRoles(count);

  // 7. The preview control's surface, before the head starts.
  const auto surface = m_previewCtrl.Surface();
  m_capture.previewWindow = surface.get();
  m_preview.m_targetWindow = surface;

  // 8. The head the run opens on; the main head's modes follow once the detector is set up.
  const bool startOnMain = m_options.startHead == StartHead::kMain && m_video != nullptr;
  if (m_video != nullptr && !startOnMain) {
    OpenHead(m_secondaryHead, kSecondaryWidth, kSecondaryHeight);
  }

  // 9. The secondary-head state, whichever head the last run ended on.
  m_capture.downscale = 0;
  m_detector.RemoveListener(Listener());
  m_detector.m_enabled = 0;
  m_preview.m_showQuad = 0;
  m_capture.autoCrop = 0;
  // How the main head's picture is cut, and the JPEG quality, as the options say.
  m_capture.downscaleFactor = m_options.resolution == CaptureResolution::kFull
                                  ? kFullResolutionFactor
                                  : kStandardDownscaleFactor;
  m_capture.jpegQuality = m_options.jpegQuality;
  // The detector, and the picture that goes with its reports: the rotated rectangle deskewed and
  // cropped, or the quadrilateral warped upright.
  const bool adaptive = m_options.method == DetectionMethod::kAdaptive;
  m_detector.SetMethod(adaptive ? detection::Method::kAdaptive : detection::Method::kClassic);
  m_capture.perspectiveCrop = adaptive ? 1 : 0;

  // 10.
  m_detector.m_threshold = m_cropThreshold;
  m_detector.m_xOff = m_shrinkX;
  m_detector.m_yOff = m_shrinkY;

  // With StartHead=main the run opens as a switch to the main head leaves it: the same button
  // states, the detector fed and listened to, the modes on, and hands-free capture counting from
  // the first report.
  if (startOnMain) {
    m_mainHeadButton.EnableWindow(false);
    m_secondaryHeadButton.EnableWindow(true);
    EnterMainHead();
  }

  // 11.
  return 1;
}

void CMainForm::AssignHeadRoles(int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    std::u16string name;
    if (m_deviceEnum.GetDevDisplayName(name, i) != 0) {
      continue;
    }
    switch (HeadRoleOf(name)) {
      case HeadRole::kSecondary:
        m_secondaryHead = i;
        break;
      case HeadRole::kMain:
        m_mainHead = i;
        break;
      case HeadRole::kNone:
        break;
    }
  }
}

void CMainForm::OpenHead(int32_t index, int32_t width, int32_t height) {
  if (m_video == nullptr) {
    return;
  }
  std::u16string name;
  m_deviceEnum.GetDevDisplayName(name, index);
  m_video->SelectDevice(name);
  if (m_video->StartStream(width, height, MEDIASUBTYPE_MJPG) != 0 &&
      m_video->StartStream(width, height, MEDIASUBTYPE_YUY2) != 0) {
    Diagnose("camera " + std::to_string(index) + " (" + platform::WideToUtf8(name) +
             ") did not start at " + std::to_string(width) + "x" + std::to_string(height) +
             " in MJPG or YUY2; the preview stays empty");
  }
}

void CMainForm::OnMainHead() {
  if (m_video == nullptr) {
    return;
  }
  m_mainHeadButton.EnableWindow(false);
  m_secondaryHeadButton.EnableWindow(true);
  m_video->StopStream();
  EnterMainHead();
  m_window.SetFocus();
}

void CMainForm::EnterMainHead() {
  OpenHead(m_mainHead, kMainWidth, kMainHeight);
  m_capture.downscale = 1;
  m_video->AddStreamReceiver(&m_detector);
  m_detector.AddListener(Listener());
  m_detector.m_enabled = 1;
  m_preview.m_showQuad = 1;
  m_capture.autoCrop = 1;
  StartStillnessWatch();
}

void CMainForm::OnSecondaryHead() {
  if (m_video == nullptr) {
    return;
  }
  m_mainHeadButton.EnableWindow(true);
  m_secondaryHeadButton.EnableWindow(false);
  m_video->StopStream();
  OpenHead(m_secondaryHead, kSecondaryWidth, kSecondaryHeight);
  m_capture.downscale = 0;
  m_video->RemoveStreamReceiver(&m_detector);
  // A detection run already under way may still report once after this; its box lands in the
  // capture settings and the preview, where neither the crop nor the drawing uses it while the
  // secondary head runs.
  m_detector.RemoveListener(Listener());
  m_detector.m_enabled = 0;
  m_detector.StopWorker();  // no frames come any more: the worker need not wait for one
  m_preview.m_showQuad = 0;
  m_capture.autoCrop = 0;
  StopStillnessWatch();
  m_window.SetFocus();
}

void CMainForm::OnShutter() {
  if (m_video == nullptr) {
    return;
  }
  // The video object delivers EVT_PHOTO_CAPTURED, and the picture is written, before this returns.
  m_video->TakeSnapshot(m_outputPath, 0);
  ReleaseVideo();
  m_window.EndDialog(ui::kDialogOk);
}

void CMainForm::ReleaseVideo() {
  StopStillnessWatch();
  ReleaseVideoObject(m_video);
  // No frame reaches the detector any more: its worker ends with the run of the dialog.
  m_detector.StopWorker();
  m_deviceEnum.ReleaseLib();
}

void CMainForm::OnClose() {
  ReleaseVideo();
  m_window.EndDialog(ui::kDialogCancel);
}

void CMainForm::OnCancel() {
  OnClose();
}

int32_t CMainForm::PreTranslateMessage(const ui::WindowMessage& message) {
  // Only plain key-downs tune: key-ups, and system keys (with Alt held), are left alone.
  if (message.message != ui::kMessageKeyDown) {
    return 0;
  }
  std::u16string text;
  switch (message.virtualKey) {
    case ui::kVirtualKeyLeft:
    case ui::kVirtualKeyRight:
    case ui::kVirtualKeyUp:
    case ui::kVirtualKeyDown: {
      const bool alongX =
          message.virtualKey == ui::kVirtualKeyLeft || message.virtualKey == ui::kVirtualKeyRight;
      const bool lower =
          message.virtualKey == ui::kVirtualKeyLeft || message.virtualKey == ui::kVirtualKeyUp;
      float& fraction = alongX ? m_shrinkX : m_shrinkY;
      if (lower && fraction > kShrinkLow) {
        fraction = fraction - kShrinkStep;
      } else if (!lower && fraction < kShrinkHigh) {
        fraction = fraction + kShrinkStep;
      }
      m_detector.m_xOff = m_shrinkX;
      m_detector.m_yOff = m_shrinkY;
      text = resources::FormatMessageText(
          alongX ? resources::kShrinkXMessage : resources::kShrinkYMessage, PercentShown(fraction));
      text += resources::kPercentSuffix;
      break;
    }
    case ui::kVirtualKeyF11:
    case ui::kVirtualKeyF12: {
      if (message.virtualKey == ui::kVirtualKeyF11 && m_cropThreshold > kThresholdLow) {
        m_cropThreshold -= kThresholdStep;
      } else if (message.virtualKey == ui::kVirtualKeyF12 && m_cropThreshold < kThresholdHigh) {
        m_cropThreshold += kThresholdStep;
      }
      m_detector.m_threshold = m_cropThreshold;
      text = resources::FormatMessageText(resources::kThresholdMessage, m_cropThreshold);
      break;
    }
    default:
      return 0;
  }
  m_preview.SetMessage(std::move(text), kMessageDuration);
  // The keys also get the dialog's usual keyboard handling: nothing is consumed.
  return 0;
}

void CMainForm::StartStillnessWatch() {
  MutexLock lock(m_autoMutex);
  m_stillness.Start(m_options.autoCaptureMs, kMainWidth, kMainHeight);
  ++m_autoRun;
}

void CMainForm::StopStillnessWatch() {
  MutexLock lock(m_autoMutex);
  m_stillness.Stop();
  ++m_autoRun;
}

void CMainForm::ObserveReport(const float* corners) {
  StillnessStep step;
  ui::DialogPoster poster;
  uint32_t run = 0;
  {
    MutexLock lock(m_autoMutex);
    step = m_stillness.Observe(corners, platform::TickCount());
    if (step.state != StillnessState::kCounting && step.state != StillnessState::kDue) {
      return;
    }
    poster = m_poster;
    run = m_autoRun;
  }
  poster.Post([this, run, step] { OnStillnessStep(run, step); });
}

void CMainForm::OnStillnessStep(uint32_t run, StillnessStep step) {
  {
    MutexLock lock(m_autoMutex);
    if (run != m_autoRun) {
      return;  // the head changed, or the run is ending, since the report
    }
  }
  if (step.state == StillnessState::kDue) {
    OnShutter();
    return;
  }
  const auto remaining = static_cast<int32_t>(std::min<uint32_t>(step.remainingMs, INT32_MAX));
  m_preview.SetMessage(resources::FormatMessageText(resources::kAutoCaptureMessage, remaining),
                       kStillnessMessageDuration);
}

int32_t CMainForm::OnEvent(uint32_t code, const void* payload, const void* extra) {
  if (payload == nullptr || extra == nullptr) {
    return 0;
  }
  try {
    if (code == EVT_RECT_DETECTED) {
      const auto* corners = static_cast<const float*>(payload);
      m_capture.RecordRectangle(corners, static_cast<const float*>(extra));
      for (int i = 0; i < 8; ++i) {
        m_preview.m_quad[i].store(corners[i]);
      }
      ObserveReport(corners);
    } else if (code == EVT_PHOTO_CAPTURED) {
      std::u16string path = *static_cast<const std::u16string*>(extra);
      const FrameInfo frame = *static_cast<const FrameInfo*>(payload);
      m_capture.SavePhoto(std::move(path), frame);
    }
  } catch (...) {
    // Nothing crosses back into the sender's thread; a failed save leaves no file.
  }
  return 0;
}

}  // namespace velmora
