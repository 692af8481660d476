#include "ui/dialog/gui_application.h"

#include <dlfcn.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <string>
#include <string_view>

// The C++ runtime's exit list, with the module an entry belongs to.
extern "C" {
extern void* __dso_handle;
int __cxa_atexit(void (*function)(void*), void* argument, void* module);
}

namespace velmora::ui {

namespace {

std::string_view EnvironmentValue(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

// Whether the X server that DISPLAY names accepts a connection, asked through the X protocol
// library that Qt's xcb platform itself connects with (loaded here only for the question).
bool XDisplayReachable() {
  if (EnvironmentValue("DISPLAY").empty()) {
    return false;
  }
  void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    return false;
  }
  using Connect = void* (*)(const char* display, int* screen);
  using HasError = int (*)(void* connection);
  using Disconnect = void (*)(void* connection);
  const auto connect = reinterpret_cast<Connect>(dlsym(library, "xcb_connect"));
  const auto hasError = reinterpret_cast<HasError>(dlsym(library, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<Disconnect>(dlsym(library, "xcb_disconnect"));
  bool reachable = false;
  if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
    void* connection = connect(nullptr, nullptr);
    reachable = connection != nullptr && hasError(connection) == 0;
    disconnect(connection);  // also frees a connection that failed
  }
  dlclose(library);
  return reachable;
}

// Whether a platform plugin with this key is installed where Qt looks for one: the directory
// QT_QPA_PLATFORM_PLUGIN_PATH names, then "platforms" under each library path. Read from the
// plugins' metadata, without loading them; keys match regardless of case, as Qt matches them.
bool PlatformPluginInstalled(std::string_view name) {
  const QString key = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  QStringList directories;
  if (const std::string_view own = EnvironmentValue("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.empty()) {
    directories << QString::fromUtf8(own.data(), static_cast<qsizetype>(own.size()));
  }
  for (const QString& path : QCoreApplication::libraryPaths()) {
    directories << path + QStringLiteral("/platforms");
  }
  for (const QString& directory : directories) {
    for (const QFileInfo& file : QDir(directory).entryInfoList(QDir::Files)) {
      const QPluginLoader plugin(file.absoluteFilePath());
      const QJsonArray keys = plugin.metaData()
                                  .value(QStringLiteral("MetaData"))
                                  .toObject()
                                  .value(QStringLiteral("Keys"))
                                  .toArray();
      for (const QJsonValue& candidate : keys) {
        if (candidate.toString().compare(key, Qt::CaseInsensitive) == 0) {
          return true;
        }
      }
    }
  }
  return false;
}

// Whether Qt could start the named platform: its plugin is installed and, for the X platform, the
// display answers. Other platforms' own checks are left to Qt.
bool PlatformCanStart(std::string_view name) {
  if (name.empty() || !PlatformPluginInstalled(name)) {
    return false;
  }
  return name != "xcb" || XDisplayReachable();
}

// Qt ends the process, rather than failing, when none of the platforms it tries can start. It
// tries the ';'-separated names of QT_QPA_PLATFORM in order (each may carry ":options"), or by
// default the compositor of a Wayland session and then the X server.
}  // namespace

bool GuiPlatformCanStart() {
  std::string_view platforms = EnvironmentValue("QT_QPA_PLATFORM");
  if (platforms.empty()) {
    const bool waylandSession = EnvironmentValue("XDG_SESSION_TYPE") == "wayland" &&
                                !EnvironmentValue("WAYLAND_DISPLAY").empty();
    return (waylandSession && PlatformCanStart("wayland")) || PlatformCanStart("xcb");
  }
  while (!platforms.empty()) {
    const size_t end = std::min(platforms.find(';'), platforms.size());
    const std::string_view entry = platforms.substr(0, end);
    if (PlatformCanStart(entry.substr(0, std::min(entry.find(':'), entry.size())))) {
      return true;
    }
    platforms.remove_prefix(std::min(end + 1, platforms.size()));
  }
  return false;
}

bool GuiApplicationUsable() {
  QCoreApplication* application = QCoreApplication::instance();
  return qobject_cast<QApplication*>(application) != nullptr &&
         application->thread() == QThread::currentThread();
}

// The application made for a host without Qt. Qt keeps references to argc and argv for the
// application's whole life, so they live beside it.
struct GuiApplication::Owned {
  int argc = 1;
  char name[8] = "velmora";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QApplication> application;
};

namespace {

// The one GuiApplication whose application exists (a process has at most one application).
// Written and read on that application's thread, and by the exit handlers, which run on the
// thread that ends the process or unloads the library.
std::atomic<GuiApplication*> g_currentOwner{nullptr};

void ReleaseCurrentOwner(void* /*unused*/) {
  if (GuiApplication* owner = g_currentOwner.load()) {
    owner->Release();
  }
}

}  // namespace

GuiApplication::GuiApplication() = default;

GuiApplication::~GuiApplication() {
  Release();
  if (m_owned != nullptr) {
    // Destroying Qt's objects from a foreign thread is undefined; leaving them is harmless.
    static_cast<void>(m_owned.release());
  }
  GuiApplication* self = this;
  g_currentOwner.compare_exchange_strong(self, nullptr);
}

void GuiApplication::Release() {
  if (m_owned == nullptr || std::this_thread::get_id() != m_ownerThread) {
    return;
  }
  try {
    m_owned.reset();
  } catch (...) {
  }
  GuiApplication* self = this;
  g_currentOwner.compare_exchange_strong(self, nullptr);
}

void GuiApplication::QueueReleaseBehindRun() {
  if (g_currentOwner.load() != nullptr) {
    // Bound to this module, so that unloading the library runs the entry as well (and the exit
    // list keeps no entry into unloaded code). Named explicitly: some runtimes (the thread
    // sanitizer's) take plain atexit entries out of their module's unload.
    static_cast<void>(__cxa_atexit(&ReleaseCurrentOwner, nullptr, &__dso_handle));
  }
}

bool GuiApplication::Ensure() {
  try {
    if (QCoreApplication::instance() != nullptr) {
      return GuiApplicationUsable();
    }
    if (!GuiPlatformCanStart()) {
      return false;
    }
    auto owned = std::make_unique<Owned>();
    // Qt sets the process locale from the environment when it starts; the host keeps its own.
    const char* current = std::setlocale(LC_ALL, nullptr);
    const std::string hostLocale = current != nullptr ? current : "C";
    owned->application = std::make_unique<QApplication>(owned->argc, owned->argv);
    std::setlocale(LC_ALL, hostLocale.c_str());
    m_owned = std::move(owned);
    m_ownerThread = std::this_thread::get_id();
    g_currentOwner.store(this);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace velmora::ui
