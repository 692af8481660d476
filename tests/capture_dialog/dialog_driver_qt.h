// SPDX-License-Identifier: Apache-2.0
// The Qt side of the dialog driver, for the cases that look at the Qt widgets themselves (the
// window's geometry, a screenshot).
#pragma once

#include <QDialog>
#include <QWidget>
#include <cstdint>

#include "dialog_driver.h"

namespace velmora::testing {

// The visible dialog of the run under way, or nullptr.
QDialog* RunningDialog();
// Control `id` of the running dialog, or nullptr.
QWidget* ControlOf(int32_t id);

}  // namespace velmora::testing
