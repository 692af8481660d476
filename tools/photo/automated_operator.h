// SPDX-License-Identifier: Apache-2.0
// An automated operator for the capture dialog, for hosts that want a picture without a person at
// the camera: demonstrations, end-to-end tests. It drives the dialog's own controls as a person
// would: it finds the dialog on screen, presses the head button by its caption, looks at the
// window until the preview shows what it waits for (the document's outline on the main head, a
// live picture on the secondary head), and presses the shutter (or closes the window, if asked).
// When that does not happen in time it closes the dialog, so the host's photograph call returns.
//
// Threads: everything runs on the GUI thread: Arm on the thread that will call photograph, the
// operator itself inside the dialog's modal loop. Only the report may be read elsewhere, after the
// run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QImage;

namespace velmora::tools {

enum class OperatorHead { kMain, kSecondary };

// What the operator does once the preview shows what it waits for.
// kHold leaves the dialog open for good (until the run ends some other way), for tests of what
// happens to a run that is still open.
enum class OperatorAction { kShutter, kClose, kHold };

enum class OperatorOutcome {
  kNotStarted,  // no application, or no dialog appeared yet
  kShutter,     // pressed the shutter
  kClosed,      // closed the window as planned
  kHeld,        // saw what it waited for and left the dialog open as planned
  kTimedOut,    // the dialog, or what the operator waited for, did not show in time
};

struct OperatorPlan {
  OperatorHead head = OperatorHead::kMain;
  OperatorAction action = OperatorAction::kShutter;
  int32_t timeoutMs = 20000;            // from the start of the run to the shutter
  std::string screenshotPath;           // when set: the window as shown, just before the shutter
  std::function<void()> onHeld;         // kHold: called on the GUI thread once the dialog is held
  std::function<void()> beforeShutter;  // kShutter: called on the GUI thread just before the press
};

struct OperatorReport {
  OperatorOutcome outcome = OperatorOutcome::kNotStarted;
  bool dialogSeen = false;
  int32_t outlinePixels = 0;  // outline pixels in the last look at the window
  bool screenshotWritten = false;
  int32_t elapsedMs = 0;  // from the start of the run to the outcome
};

// Arms the operator for the next dialog run in this process: it starts with the Qt application
// that exists now, or with the one that photograph makes. Replaces an earlier plan not yet used.
void ArmAutomatedOperator(const OperatorPlan& plan);

// What the last armed run did.
OperatorReport LastOperatorReport();

// How many pixels of the preview's outline colour a picture holds (exposed for tests).
int32_t CountOutlinePixels(const QImage& image);

}  // namespace velmora::tools
