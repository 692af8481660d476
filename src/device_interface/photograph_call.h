// SPDX-License-Identifier: Apache-2.0
// The work of the photograph export, apart from the export itself, so that the Windows entry can
// hold the library's module around it (photograph_entry_win32.cpp).
#pragma once

namespace velmora {

// Takes one picture to `path` (narrow text in the system's code page; null counts as empty), on
// the host's calling thread, and returns once the dialog has closed. One call runs at a time: a
// call made while another one runs returns at once (with a diagnostic line), unless the thread of
// the running one has ended without leaving it (Windows' TerminateThread), in which case that
// run's claim is taken over and the call runs.
//
// `hold` is kept with the claim for the length of the run; when a later call takes an ended run's
// claim over, it passes that run's hold to `releaseAbandoned` (not called for a null hold), on
// the later call's thread, before its own run starts. Never throws.
void PhotographCall(const char* path, void* hold, void (*releaseAbandoned)(void* hold)) noexcept;

}  // namespace velmora
