// SPDX-License-Identifier: Apache-2.0
// A library for LD_PRELOAD that lets the example hosts run unattended under ctest. The hosts stay
// as an integrator writes them; this library, loaded into their process before main, arms the
// automated operator, which then starts with the Qt application that photograph() makes.
//
//   VELMORA_TEST_OPERATOR=main       switch to the main head, wait for the document's outline
//   VELMORA_TEST_OPERATOR=secondary  stay on the secondary head, wait for a live picture
//
// Unset or empty, it does nothing. When the process ends it says on stderr what the operator did,
// so that a failing test's log tells a dialog that never showed from a shutter that saved nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "automated_operator.h"

namespace {

constexpr int32_t kOperatorTimeoutMs = 20000;

bool g_armed = false;

// Not a switch: the operator may learn outcomes this note need not name.
const char* OutcomeName(velmora::tools::OperatorOutcome outcome) {
  if (outcome == velmora::tools::OperatorOutcome::kShutter) {
    return "pressed the shutter";
  }
  if (outcome == velmora::tools::OperatorOutcome::kTimedOut) {
    return "timed out";
  }
  if (outcome == velmora::tools::OperatorOutcome::kNotStarted) {
    return "never started";
  }
  return "ended otherwise";
}

__attribute__((constructor)) void ArmFromEnvironment() {
  const char* choice = std::getenv("VELMORA_TEST_OPERATOR");
  if (choice == nullptr || *choice == '\0') {
    return;
  }
  velmora::tools::OperatorPlan plan;
  plan.timeoutMs = kOperatorTimeoutMs;
  if (std::strcmp(choice, "main") == 0) {
    plan.head = velmora::tools::OperatorHead::kMain;
  } else if (std::strcmp(choice, "secondary") == 0) {
    plan.head = velmora::tools::OperatorHead::kSecondary;
  } else {
    std::fprintf(stderr,
                 "operator_preload: VELMORA_TEST_OPERATOR=%s is neither main nor secondary\n",
                 choice);
    return;
  }
  // Nothing may leave a constructor that runs before main: the host would end with no word why.
  try {
    velmora::tools::ArmAutomatedOperator(plan);
    g_armed = true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "operator_preload: cannot arm the operator: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "operator_preload: cannot arm the operator\n");
  }
}

__attribute__((destructor)) void ReportOutcome() {
  if (!g_armed) {
    return;
  }
  try {
    const velmora::tools::OperatorReport report = velmora::tools::LastOperatorReport();
    std::fprintf(
        stderr,
        "operator_preload: %s after %d ms (dialog %s, %d outline pixels in the last look)\n",
        OutcomeName(report.outcome), report.elapsedMs, report.dialogSeen ? "seen" : "never seen",
        report.outlinePixels);
  } catch (...) {
    // The process is ending; the report is only a note for the log.
  }
}

}  // namespace
