// SPDX-License-Identifier: Apache-2.0
// The library's C exports. Only photograph does work; the others accept their arguments and return
// 0. No exception or error crosses this boundary: every function returns 0 on every path.
//
// The objects that live while the library is loaded are the record of library_objects.h: the
// module state, the application object, the one capture dialog object, constructed at load in this
// order and destroyed at unload in the reverse one. Stop order at unload:
//   1. the toolkit application made for a host without one went when its run ended (or, where it
//      could not go then, is released by the exit entry that each dialog run queues, see
//      ui::GuiApplication::QueueReleaseBehindRun); the dialog object holds no window between runs,
//      so nothing of it depends on the application any more;
//   2. the dialog object goes (its detector joins any worker; the camera was released when the
//      last run ended);
//   3. the application object, then the module state.
// No thread of the library's is left after that. On Windows the record is destroyed under the
// loader's lock (FreeLibrary, see dll_main_win32.cpp), where nothing may be joined or waited for,
// so there a run must end its workers before photograph returns.
//
// A process that ends inside a run (Qt calls exit when its display connection breaks) runs the
// same list while the dialog is open, so that the run's objects are not taken away under it:
//   1. the entry each run queues (StopRunAtExit, see GuiApplication::RunScope) stops the camera
//      and frees the video object, on the run's thread, without touching the window;
//   2. the release entries of earlier runs leave the application alone while a run is open;
//   3. the dialog object goes (its detector joins its worker);
//   4. the application object leaves the toolkit application, the run's window in it, for the
//      process's end, as a plain toolkit program leaves them.
//
// Once the process has begun to exit, photograph shows no dialog (see g_processExiting), and the
// path it is given is made full at the call, so that the current directory at the shutter does not
// matter.
//
// On Windows the photograph export itself is photograph_entry_win32.cpp, which holds the module
// for the length of the call around PhotographCall; elsewhere it is here.
//
// Threads: every export runs on the host's calling thread. The host calls photograph from one
// thread, one call at a time; a second call while one runs gets 0 at once. The claim of the run
// (RunClaim) is guarded by g_claimMutex. g_runThread is written by photograph and read by the exit
// entries; g_processExiting is written by an exit entry and read by photograph.
#include <atomic>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "core/diagnostics.h"
#include "core/thread_annotations.h"
#include "device_interface/library_objects.h"
#include "device_interface/photograph_call.h"
#include "platform/exit_list.h"
#include "platform/full_path.h"
#include "platform/text_conversion.h"
#include "platform/thread_watch.h"
#include "ui/dialog/dialog_window.h"
#include "velmora/velmora.h"

namespace {

// The claim of the one dialog object by the photograph call that runs, so that a call the host
// makes against the rules (from a second thread, or from inside the dialog's own loop) does not
// share it. The claim remembers its thread: when that thread has ended without leaving the call
// (TerminateThread), the next call takes the claim over instead of being refused for ever.
//
// Guards: g_claimMutex guards g_claim; it is held only to look at and change the claim.
struct Claim {
  bool taken = false;
  velmora::platform::ThreadWatch owner;
  void* hold = nullptr;
};
velmora::Mutex g_claimMutex;
Claim g_claim VELMORA_GUARDED_BY(g_claimMutex);

// The claim for the calling thread, from construction to destruction (also when the thread is
// unwound through the call).
class RunClaim {
 public:
  RunClaim(void* hold, void (*releaseAbandoned)(void*)) noexcept {
    void* abandoned = nullptr;
    bool takenOver = false;
    {
      const velmora::MutexLock lock(g_claimMutex);
      if (g_claim.taken && g_claim.owner.Ended()) {
        abandoned = std::exchange(g_claim.hold, nullptr);
        g_claim.owner = velmora::platform::ThreadWatch();
        g_claim.taken = false;
        takenOver = true;
      }
      if (!g_claim.taken) {
        g_claim.taken = true;
        g_claim.owner = velmora::platform::ThreadWatch::OfCallingThread();
        g_claim.hold = hold;
        m_held = true;
      }
    }
    if (takenOver) {
      velmora::Diagnose(
          "the thread of an earlier photograph call ended inside the call; this call takes its "
          "place");
      if (abandoned != nullptr && releaseAbandoned != nullptr) {
        releaseAbandoned(abandoned);
      }
    }
    if (!m_held) {
      velmora::Diagnose(
          "photograph was called while another photograph call runs; it returns without a "
          "picture");
    }
  }
  ~RunClaim() {
    if (m_held) {
      const velmora::MutexLock lock(g_claimMutex);
      g_claim = Claim();
    }
  }
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;

  bool Held() const { return m_held; }

 private:
  bool m_held = false;
};

// The thread of the run in progress, if any.
std::atomic<std::thread::id> g_runThread{};

// Set by an entry of the exit list that every call queues as it starts and as its run ends: once
// the process has begun to exit, the toolkit's cleanups (queued while a run first needed them) may
// already have run, so a call from an exit handler of the host's finds it set and shows no dialog.
// Any thread.
std::atomic<bool> g_processExiting{false};

void MarkProcessExiting(void* /*unused*/) {
  g_processExiting.store(true);
}

// Stops the run's camera when the process ends inside the run; does nothing otherwise, and nothing
// on another thread, where the dialog's objects cannot be used.
void StopRunAtExit(void* /*unused*/) {
  if (!velmora::ui::GuiApplication::RunOpen() || g_runThread.load() != std::this_thread::get_id()) {
    return;
  }
  try {
    // The video object alone: the enumerator reaches the camera backend, which the exit list may
    // already have taken (it is made when a run first needs it).
    velmora::IVideoOperate* video = std::exchange(velmora::Library().mainForm.m_video, nullptr);
    velmora::ReleaseVideoObject(video);
  } catch (...) {
  }
}

}  // namespace

extern "C" {

VELMORA_API int32_t VELMORA_CALL OpenDevice(int32_t /*reserved1*/, int32_t /*reserved2*/) {
  const velmora::ModuleStateScope moduleState(velmora::Library().moduleState);
  return 0;
}

VELMORA_API int32_t VELMORA_CALL CloseDevice(int32_t /*reserved*/) {
  return 0;
}

VELMORA_API int32_t VELMORA_CALL getMsg(int32_t /*reserved1*/, int32_t /*reserved2*/,
                                        int32_t /*reserved3*/, int32_t /*reserved4*/) {
  return 0;
}

VELMORA_API int32_t VELMORA_CALL getDeviceInfo(int32_t /*reserved1*/, int32_t /*reserved2*/) {
  return 0;
}

// The second names (getDeviceStatus, getImageMsg) and, outside Windows, photograph itself are
// defined per system: exports_posix.cpp, photograph_entry_win32.cpp and the .def file.

}  // extern "C"

void velmora::PhotographCall(const char* path, void* hold,
                             void (*releaseAbandoned)(void*)) noexcept {
  try {
    if (g_processExiting.load()) {
      velmora::Diagnose("no dialog: photograph was called while the process exits");
      return;
    }
    const RunClaim claim(hold, releaseAbandoned);
    if (!claim.Held()) {
      return;
    }
    static_cast<void>(velmora::platform::QueueAtExit(&MarkProcessExiting, nullptr));
    const velmora::ModuleStateScope moduleState(velmora::Library().moduleState);
    velmora::LibraryObjects& library = velmora::Library();
    // A relative path names a file in the directory that is current now: the host (or another of
    // its threads) may change directory while the dialog is open.
    library.mainForm.m_outputPath = velmora::platform::FullPath(
        velmora::platform::SystemCodePageToWide(path != nullptr ? std::string_view(path) : ""));
    // Where no dialog can be shown (no display; on Windows, no dialog layer yet) the call returns
    // without one.
    if (library.application.ProvideGuiApplication()) {
      g_runThread.store(std::this_thread::get_id());
      const velmora::ui::GuiApplication::RunScope run(library.application.GuiApplication(),
                                                      &StopRunAtExit);
      if (library.mainForm.DoModal() == velmora::ui::kDialogFailed) {
        velmora::Diagnose("no dialog: its window could not be made; no picture is taken");
      }
      g_runThread.store(std::thread::id());
    }
    static_cast<void>(velmora::platform::QueueAtExit(&MarkProcessExiting, nullptr));
  } catch (...) {
    // Nothing reaches the host: it learns of success only by finding the file.
    velmora::Diagnose("the run ended on an unexpected error; no picture is taken");
  }
}
