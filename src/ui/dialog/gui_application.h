// SPDX-License-Identifier: Apache-2.0
// The toolkit application object that dialogs run in. A host that uses Qt has its own; for a host
// that does not, a GuiApplication makes one on the first request and keeps it until the run that
// asked for it ends (see RunScope), or until it is itself destroyed. The library never destroys an
// application it did not make, and notices one that the host made beside its own.
//
// Threads: Ensure, Release, RunScope and the destructor run on the GUI thread, the thread that
// calls RunModalDialog. The application object can only ever live on one thread: the one that made
// it. The exit entries (QueueReleaseBehindRun) run on the thread that ends the process or unloads
// the library; they read the atomics below and destroy nothing while a run is open.
#pragma once

#include <memory>
#include <string>
#include <thread>

namespace velmora::ui {

class GuiApplication {
 public:
  GuiApplication();
  // Stop order: 1. the windows of the application made here are closed (none is open between
  // runs); 2. the application object is destroyed, which joins Qt's own worker threads and closes
  // the display connection. Only on the thread that made it, and only while no run is open and
  // its display connection is sound: Qt's objects cannot be destroyed from another thread, a run
  // still open at process exit keeps its windows (Qt ends the process inside the run when its
  // display connection breaks), and closing a dead or frozen X connection would end or freeze the
  // process. In those cases the object is left in place, for the process's end.
  ~GuiApplication();
  GuiApplication(const GuiApplication&) = delete;
  GuiApplication& operator=(const GuiApplication&) = delete;

  // Makes sure the process has a Qt application object that can show widgets on the calling
  // thread: the host's own, or one made here. False, with one "velmora:" line that says why, when
  // none can be had: no platform that can start (Qt would end the process instead of failing), an
  // X server that does not answer within about 2 s or lacks the screen DISPLAY names, too few
  // free descriptors for a run, a checked platform that still failed as Qt started it (Qt is given
  // a headless platform to fall back to, so that it does not end the process; the application is
  // then destroyed again), an existing application whose X connection is broken or whose server
  // no longer answers, a core-only application of the host, an application that lives on another
  // thread, one the host made while the library's existed, or a process forked after the toolkit
  // started. Before anything connects, descriptors 0 to 2 are opened on /dev/null where they are
  // closed. The application made here has Qt's plain Unix event dispatcher, never the GLib one,
  // which would share the host's default GLib main context. Never throws.
  bool Ensure();

  // Whether the application object in use was made here (and goes with this object).
  bool OwnsApplication() const { return m_owned != nullptr; }

  // Destroys the application made here now, if any, if on the thread that made it and if nothing
  // above keeps it.
  void Release();

  // Marks one dialog run on the application, from Ensure's success to the end of the run. While a
  // run is open nothing here destroys the application. When it closes, the application made here
  // goes at once: the thread may end before the process does, Qt's objects can only go on their
  // own thread, and the host may make an application of its own between runs (the next run makes
  // a new one).
  //
  // `atExitInsideRun` is for a process that ends inside the run: it is queued on the exit list
  // when the scope opens and again from inside the run's event loop, at growing intervals, so
  // that it runs before the cleanups of what the run made lazily (the camera backend, the
  // toolkit's and the detector's globals). It must do nothing when it finds no run open, and
  // must not touch windows.
  class RunScope {
   public:
    RunScope(GuiApplication& application, void (*atExitInsideRun)(void*));
    // Stop order: 1. the timer that queues the later entries goes (it fires only inside the loop);
    // 2. the run is marked closed; 3. the application made here is released.
    ~RunScope();
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

   private:
    struct LoopQueue;  // the toolkit's timer, where the toolkit has one

    GuiApplication& m_application;
    std::unique_ptr<LoopQueue> m_queueInsideLoop;
  };

  // Whether a run is open in the process (see RunScope); any thread.
  static bool RunOpen();

  // Whether this process is a child that fork() made after the toolkit was started here: nothing
  // of the toolkit is used or destroyed in it (its display connection is the parent's, and the
  // threads its objects wait for are not in the child). Any thread.
  static bool InForkedChild();

  // Called by RunModalDialog after every run. The process's exit runs its exit handlers in the
  // reverse order of their registration, and Qt registers the cleanup of its own globals lazily,
  // as a run first needs them; an application destroyed after those cleanups crashes. So each run
  // that used an application made here queues its release behind everything the run registered
  // (one entry of the exit list per such run). Unloading the library runs the same entries first.
  // An entry that runs while a run is open (the process ends inside the run) leaves the
  // application alone.
  static void QueueReleaseBehindRun();

  struct Owned;  // the application made here, with the arguments it was made with

 private:
  std::unique_ptr<Owned> m_owned;
  std::thread::id m_ownerThread;
};

// Whether a Qt application object exists that can show widgets on the calling thread.
bool GuiApplicationUsable();

}  // namespace velmora::ui
