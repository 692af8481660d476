// The toolkit application object that dialogs run in. A host that uses Qt has its own; for a host
// that does not, a GuiApplication makes one on the first request and keeps it until it is itself
// destroyed.
//
// Threads: Ensure and the destructor run on the GUI thread, the thread that calls RunModalDialog.
// The application object can only ever live on one thread: the one that made it.
#pragma once

#include <memory>
#include <thread>

namespace velmora::ui {

class GuiApplication {
 public:
  GuiApplication();
  // Stop order: 1. the windows of the application made here are closed (none is open between
  // runs); 2. the application object is destroyed, which joins Qt's own worker threads and closes
  // the display connection. Only on the thread that made it: Qt's objects cannot be destroyed from
  // another thread, so on any other thread the object is left in place.
  ~GuiApplication();
  GuiApplication(const GuiApplication&) = delete;
  GuiApplication& operator=(const GuiApplication&) = delete;

  // Makes sure the process has a Qt application object that can show widgets on the calling
  // thread: the host's own, or one made here. False when none can be had: no platform that can
  // start (Qt would end the process instead of failing), a core-only application of the host, or
  // an application that lives on another thread. Never throws.
  bool Ensure();

  // Whether the application object in use was made here (and goes with this object).
  bool OwnsApplication() const { return m_owned != nullptr; }

  // Destroys the application made here now, if any and if on the thread that made it.
  void Release();

  // Called by RunModalDialog after every run. The process's exit runs its exit handlers in the
  // reverse order of their registration, and Qt registers the cleanup of its own globals lazily,
  // as a run first needs them; an application destroyed after those cleanups crashes. So each run
  // that used an application made here queues its release behind everything the run registered
  // (one entry of the C library's exit list per such run). Unloading the library runs the same
  // entries first.
  static void QueueReleaseBehindRun();

 private:
  struct Owned;
  std::unique_ptr<Owned> m_owned;
  std::thread::id m_ownerThread;
};

// Whether Qt could start a GUI platform in this process's environment without ending the process:
// the platforms QT_QPA_PLATFORM names, or by default the session's Wayland compositor and then the
// X server. Reads the environment and the installed plugins' metadata; connects to the X server
// only to ask whether it answers.
bool GuiPlatformCanStart();

// Whether a Qt application object exists that can show widgets on the calling thread.
bool GuiApplicationUsable();

}  // namespace velmora::ui
