// SPDX-License-Identifier: Apache-2.0
#include "ui/dialog/gui_application.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QPixmapCache>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/diagnostics.h"
#include "platform/exit_list.h"
#include "ui/qt/dialog/broken_pipe_guard.h"
#include "ui/qt/dialog/display_probe.h"

namespace velmora::ui {

bool GuiApplicationUsable() {
  QCoreApplication* application = QCoreApplication::instance();
  return qobject_cast<QApplication*>(application) != nullptr &&
         application->thread() == QThread::currentThread();
}

// The application made for a host without Qt. Qt keeps references to argc and argv for the
// application's whole life, so they live beside it: the program name, then "-platform" with the
// platform that was checked and, behind it, a headless one for Qt to fall back to.
struct GuiApplication::Owned {
  int argc = 1;
  char name[8] = "velmora";
  char platformOption[10] = "-platform";
  std::string platforms;
  char* argv[4] = {name, nullptr, nullptr, nullptr};
  std::unique_ptr<QApplication> application;
};

namespace {

// The one GuiApplication whose application exists (a process has at most one application).
// Written and read on that application's thread, and by the exit handlers, which run on the
// thread that ends the process or unloads the library.
std::atomic<GuiApplication*> g_currentOwner{nullptr};

// Runs open in the process (see RunScope): written on the GUI thread, read by the exit handlers.
std::atomic<int> g_runsOpen{0};

// The application the library made and left in place (see the destructor and Release), with the
// arguments it refers to, kept reachable here until the process ends. Written on the GUI thread,
// read by Ensure.
std::atomic<GuiApplication::Owned*> g_leftInPlace{nullptr};

// Whether the toolkit has been started in this process, and whether this process is a child made
// by fork() after that: the child has the parent's toolkit objects, but not its threads, and its
// display connection is the parent's own. Set by Ensure and by the fork handler (which runs in the
// child, on its only thread); read by every operation here.
std::atomic<bool> g_toolkitStarted{false};
std::atomic<bool> g_forkedAfterStart{false};

void MarkForkedChild() {
  if (g_toolkitStarted.load()) {
    g_forkedAfterStart.store(true);
  }
}

// The thread that first made an application here. Qt takes the first thread that used it for its
// main thread for good, and binds its global objects to it (the pixmap cache among them); an
// application made later on another thread works, but Qt warns that it is not on the main thread,
// and the pixmap cache's flush timer cannot start there (Qt warns at every cached paint). Written
// and read by Ensure, on GUI threads one after the other.
// Kernel thread ids, since std::thread::id values come back as soon as a thread has been joined.
std::atomic<pid_t> g_firstToolkitThread{0};

// The pixmap cache's limit while an application made off Qt's main thread exists (0: nothing is
// cached, so the cache never starts its timer); the limit to restore afterwards. GUI thread only.
int g_pixmapCacheLimit = -1;

QtMessageHandler g_hostMessageHandler = nullptr;

// Passes on every message but Qt's warning about an application made off its main thread.
void QuietOffMainThread(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtWarningMsg && text.contains(QStringLiteral("not created in the main() thread"))) {
    return;
  }
  if (g_hostMessageHandler != nullptr) {
    g_hostMessageHandler(type, context, text);
  }
}

void ReleaseCurrentOwner(void* /*unused*/) {
  if (GuiApplication* owner = g_currentOwner.load()) {
    owner->Release();
  }
}

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where one is not: a connection the
// toolkit opens would otherwise land on one of them, and the toolkit's warnings (written to fd 2)
// would go into the display's protocol stream.
void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      static_cast<void>(dup2(null, fd));
      close(null);
    }
  }
}

// Descriptors a run needs beyond those already open: the display connection and the toolkit's
// wake-up descriptors, the camera's device and its threads' wake-ups, the picture file, the
// settings files and the plugins and fonts the toolkit opens while it starts. A run on the
// simulated camera takes 11 at its peak; GLib ends the process when it gets no wake-up pipe, and
// fontconfig crashes without its configuration file, so the bound leaves room.
constexpr int kDescriptorsForARun = 20;

// How many more descriptors the process may open under its limit; -1 when that cannot be told.
int DescriptorsLeft() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return -1;
  }
  const long bound = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  // Counted by asking each descriptor below the limit, without opening one (a listing of
  // /proc/self/fd would need a descriptor of its own, which may be the one missing).
  // Descriptors are mostly taken from the bottom: the scan stops once enough free ones are seen.
  long open = 0;
  for (long fd = 0; fd < bound && fd - open < kDescriptorsForARun; ++fd) {
    if (fcntl(static_cast<int>(fd), F_GETFD) != -1) {
      ++open;
    }
  }
  return static_cast<int>(std::min<long>(bound - open, INT32_MAX));
}

}  // namespace

GuiApplication::GuiApplication() = default;

GuiApplication::~GuiApplication() {
  Release();
  if (m_owned != nullptr) {
    // Destroying Qt's objects from a foreign thread is undefined, inside an open run it pulls the
    // windows away, and on a broken X connection it ends the process; leaving them is harmless.
    g_leftInPlace.store(m_owned.release());
  }
  GuiApplication* self = this;
  g_currentOwner.compare_exchange_strong(self, nullptr);
}

bool GuiApplication::RunOpen() {
  return g_runsOpen.load() > 0;
}

bool GuiApplication::InForkedChild() {
  return g_forkedAfterStart.load();
}

struct GuiApplication::RunScope::LoopQueue {
  QTimer timer;
};

GuiApplication::RunScope::RunScope(GuiApplication& application, void (*atExitInsideRun)(void*))
    : m_application(application) {
  g_runsOpen.fetch_add(1);
  static_cast<void>(platform::QueueAtExit(atExitInsideRun, nullptr));
  try {
    // Again as soon as the loop runs, then after 250 ms, 500 ms, 1 s, ... (at most once a minute):
    // the toolkit and the camera register cleanups as the first frames are drawn and the detector
    // first runs, and the entry must come after those. The spacing keeps a long run to a few
    // entries.
    m_queueInsideLoop = std::make_unique<LoopQueue>();
    QTimer* timer = &m_queueInsideLoop->timer;
    QObject::connect(timer, &QTimer::timeout, [timer, atExitInsideRun] {
      static_cast<void>(platform::QueueAtExit(atExitInsideRun, nullptr));
      timer->setInterval(std::clamp(timer->interval() * 2, 250, 60000));
    });
    timer->start(0);
  } catch (...) {
  }
}

GuiApplication::RunScope::~RunScope() {
  m_queueInsideLoop.reset();
  g_runsOpen.fetch_sub(1);
  m_application.Release();
}

void GuiApplication::Release() {
  if (m_owned == nullptr || std::this_thread::get_id() != m_ownerThread || RunOpen() ||
      InForkedChild()) {
    return;  // a forked child's application is the parent's: its threads and connection are not
  }
  try {
    if (QCoreApplication::instance() != m_owned->application.get()) {
      // The host made an application of its own while the library's existed: destroying the
      // library's would take the host's away from under it (Qt knows only one).
      Diagnose(
          "the host made a Qt application of its own while the library's existed; the library's "
          "is left in place, and no dialog runs until the host's is gone");
      g_leftInPlace.store(m_owned.release());
    } else if (!ApplicationDisplaySound()) {
      return;  // closing the connection would end the process (or wait for ever)
    } else {
      m_owned.reset();
      if (g_pixmapCacheLimit >= 0) {
        QPixmapCache::setCacheLimit(std::exchange(g_pixmapCacheLimit, -1));
      }
    }
  } catch (...) {
  }
  GuiApplication* self = this;
  g_currentOwner.compare_exchange_strong(self, nullptr);
}

void GuiApplication::QueueReleaseBehindRun() {
  if (g_currentOwner.load() != nullptr) {
    static_cast<void>(platform::QueueAtExit(&ReleaseCurrentOwner, nullptr));
  }
}

bool GuiApplication::Ensure() {
  try {
    if (InForkedChild()) {
      Diagnose(
          "no dialog: this process was forked from one that had started the toolkit, whose "
          "display connection and threads the child cannot use");
      return false;
    }
    if (QCoreApplication* existing = QCoreApplication::instance()) {
      const bool ours = m_owned != nullptr && existing == m_owned->application.get();
      const Owned* const leftOwned = g_leftInPlace.load();
      QCoreApplication* const left = leftOwned != nullptr ? leftOwned->application.get() : nullptr;
      if (left != nullptr && existing == left) {
        Diagnose("no dialog: the toolkit application the library left in place is not usable");
        return false;
      }
      if ((m_owned != nullptr || left != nullptr) && !ours) {
        // Qt keeps one application: one made beside the library's has replaced it only in part.
        Diagnose(
            "no dialog: the host made a Qt application while the library's still existed; "
            "Qt cannot run two");
        return false;
      }
      if (!GuiApplicationUsable()) {
        Diagnose(
            "no dialog: the host's Qt application cannot show widgets on this thread (a "
            "QCoreApplication, or one that lives on another thread)");
        return false;
      }
      // A kept application whose X server went away (or froze) since the last run: Qt would end
      // (or freeze) the process as soon as the run used the connection.
      if (!ApplicationDisplaySound()) {
        Diagnose("no dialog: the X server of the toolkit's connection no longer answers");
        return false;
      }
      return true;
    }
    OpenStandardDescriptors();
    std::string refusal;
    std::string platform;
    if (!GuiPlatformCanStart(&refusal, &platform)) {
      Diagnose(refusal);
      return false;
    }
    if (const int left = DescriptorsLeft(); left >= 0 && left < kDescriptorsForARun) {
      Diagnose("no dialog: a run needs about " + std::to_string(kDescriptorsForARun) +
               " free file descriptors, and the process may open only " + std::to_string(left) +
               " more (ulimit -n)");
      return false;
    }
    auto owned = std::make_unique<Owned>();
    const std::string platformName(
        platform.substr(0, std::min(platform.find(':'), platform.size())));
    const std::string_view fallback = FallbackPlatform();
    if (!IsHeadlessPlatform(platformName) && !fallback.empty()) {
      owned->platforms = platform + ";" + std::string(fallback);
      owned->argv[1] = owned->platformOption;
      owned->argv[2] = owned->platforms.data();
      owned->argc = 3;
    }
    // Qt sets the process locale from the environment when it starts; the host keeps its own.
    const char* current = std::setlocale(LC_ALL, nullptr);
    const std::string hostLocale = current != nullptr ? current : "C";
    // Qt's plain Unix event dispatcher rather than its GLib one: the GLib dispatcher of an
    // application attaches to the process's default main context, which a GLib or GTK host's own
    // loop owns (a run on another thread would wait for it for ever, and a run on the loop's
    // thread would dispatch the host's sources inside the dialog). Qt reads the variable only while
    // the application's dispatcher is made.
    const bool setNoGlib = std::getenv("QT_NO_GLIB") == nullptr;
    if (setNoGlib) {
      setenv("QT_NO_GLIB", "1", 0);
    }
    pid_t firstThread = 0;
    g_firstToolkitThread.compare_exchange_strong(firstThread, gettid());
    const bool offMainThread = firstThread != 0 && firstThread != gettid();
    if (offMainThread) {
      g_hostMessageHandler = qInstallMessageHandler(&QuietOffMainThread);
    }
    {
      // The platform connects to the display here: a server that closes the connection at once
      // must not take the host with it.
      const BrokenPipeGuard pipeGuard;
      owned->application = std::make_unique<QApplication>(owned->argc, owned->argv);
    }
    if (offMainThread) {
      qInstallMessageHandler(g_hostMessageHandler);
      if (g_pixmapCacheLimit < 0) {
        g_pixmapCacheLimit = QPixmapCache::cacheLimit();
      }
      QPixmapCache::setCacheLimit(0);
    }
    if (setNoGlib) {
      unsetenv("QT_NO_GLIB");
    }
    std::setlocale(LC_ALL, hostLocale.c_str());
    g_toolkitStarted.store(true);
    static const int forkHandler = pthread_atfork(nullptr, nullptr, &MarkForkedChild);
    static_cast<void>(forkHandler);
    if (!SamePlatformName(QGuiApplication::platformName().toStdString(), platformName)) {
      // The checked platform failed as Qt started it (a resource ran out, or the display went
      // away in between) and Qt fell back to the headless one: nobody would see the dialog.
      owned->application.reset();
      Diagnose("no dialog: the toolkit could not open the display \"" + platformName +
               "\" that answered a moment before");
      return false;
    }
    m_owned = std::move(owned);
    m_ownerThread = std::this_thread::get_id();
    g_currentOwner.store(this);
    return true;
  } catch (...) {
    Diagnose("no dialog: the toolkit application could not be made");
    return false;
  }
}

}  // namespace velmora::ui
