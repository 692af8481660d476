// The toolkit application object that dialogs run in. A host that uses Qt has its own; for a host
// that does not, a GuiApplication makes one on the first request and keeps it until it is itself
// destroyed.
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
  // thread: the host's own, or one made here. False when none can be had: no platform that can
  // start (Qt would end the process instead of failing; for a platform the library cannot check
  // first, one line on stderr says so), an X server that does not answer within about 2 s, an
  // existing application whose X connection is broken or whose server no longer answers, a
  // core-only application of the host, or an application that lives on another thread. Never
  // throws.
  bool Ensure();

  // Whether the application object in use was made here (and goes with this object).
  bool OwnsApplication() const { return m_owned != nullptr; }

  // Destroys the application made here now, if any, if on the thread that made it and if nothing
  // above keeps it.
  void Release();

  // Marks one dialog run on the application, from Ensure's success to the end of the run. While a
  // run is open nothing here destroys the application. When it closes on a thread other than the
  // process's initial thread, the application made here goes at once: that thread may end before
  // the process does, and Qt's objects can only go on their own thread (the next run makes a new
  // one).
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
    // 2. the run is marked closed; 3. the application is released off the initial thread.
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

  // Called by RunModalDialog after every run. The process's exit runs its exit handlers in the
  // reverse order of their registration, and Qt registers the cleanup of its own globals lazily,
  // as a run first needs them; an application destroyed after those cleanups crashes. So each run
  // that used an application made here queues its release behind everything the run registered
  // (one entry of the exit list per such run). Unloading the library runs the same entries first.
  // An entry that runs while a run is open (the process ends inside the run) leaves the
  // application alone.
  static void QueueReleaseBehindRun();

 private:
  struct Owned;
  std::unique_ptr<Owned> m_owned;
  std::thread::id m_ownerThread;
};

// Whether Qt could start a GUI platform in this process's environment without ending the process:
// the platforms QT_QPA_PLATFORM names, or by default the session's Wayland compositor and then the
// X server. Only platforms that can be checked first count: xcb (the X server answers within about
// 2 s), wayland (the compositor's socket accepts a connection), offscreen and minimal. When Qt
// would pick another installed platform, which may end the process when it cannot start, the
// answer is false and `refusal` (when given) says why in one line. Reads the environment and the
// installed plugins' metadata; connects to the display only to ask whether it answers.
bool GuiPlatformCanStart(std::string* refusal = nullptr);

// Whether a Qt application object exists that can show widgets on the calling thread.
bool GuiApplicationUsable();

}  // namespace velmora::ui
