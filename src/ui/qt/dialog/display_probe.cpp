// SPDX-License-Identifier: Apache-2.0
#include "ui/qt/dialog/display_probe.h"

#include <QtGui/qguiapplication_platform.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace velmora::ui {

namespace {

using Clock = std::chrono::steady_clock;

// How long the X server may take to answer a connection before it counts as not answering (a
// frozen server accepts the connection and never replies).
constexpr std::chrono::milliseconds kDisplayAnswerBound{2000};

std::string_view EnvironmentValue(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) ==
                  (y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
         });
}

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A socket descriptor that closes itself.
class Socket {
 public:
  explicit Socket(int fd = -1) : m_fd(fd) {}
  ~Socket() {
    if (m_fd >= 0) {
      close(m_fd);
    }
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Get() const { return m_fd; }
  // Hands the descriptor over to the caller.
  int Release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

// Waits until `fd` is ready for `events` or the deadline passes.
bool WaitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry = {fd, events, 0};
    const int ready = poll(&entry, 1, MillisecondsLeft(deadline));
    if (ready > 0) {
      return (entry.revents & events) != 0;
    }
    if (ready == 0 || errno != EINTR) {
      return false;
    }
  }
}

// A non-blocking stream connection to `address`, made before the deadline; -1 when none.
int ConnectBefore(int family, const sockaddr* address, socklen_t length,
                  Clock::time_point deadline) {
  Socket socketFd(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socketFd.Get() < 0) {
    return -1;
  }
  if (connect(socketFd.Get(), address, length) != 0) {
    if ((errno != EINPROGRESS && errno != EAGAIN) ||
        !WaitReady(socketFd.Get(), POLLOUT, deadline)) {
      return -1;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(socketFd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      return -1;
    }
  }
  return socketFd.Release();
}

int ConnectLocal(std::string_view path, bool abstract, Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) {
    return -1;
  }
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                             path.size() + (abstract ? 0 : 1));
  return ConnectBefore(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, deadline);
}

// A connection to the X server that DISPLAY names, as the X libraries make it:
// [protocol/][host]:number[.screen] (no host, "unix" or the unix protocol: the local socket, its
// abstract name first; otherwise TCP port 6000 + number), or the path of a socket.
int ConnectToXServer(std::string_view display, Clock::time_point deadline) {
  if (!display.empty() && display.front() == '/') {
    std::string path(display);
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
      path = path.substr(0, path.rfind('.'));  // without a screen number
    }
    return ConnectLocal(path, false, deadline);
  }
  std::string_view protocol;
  const size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) {
    return -1;
  }
  if (const size_t slash = display.substr(0, colon).find('/'); slash != std::string_view::npos) {
    protocol = display.substr(0, slash);
    display.remove_prefix(slash + 1);
  }
  const size_t separator = display.rfind(':');
  std::string_view host = display.substr(0, separator);
  std::string_view number = display.substr(separator + 1);
  number = number.substr(0, std::min(number.find('.'), number.size()));
  if (number.empty() ||
      !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (!host.empty() && host.back() == ':')) {  // DECnet ("host::n") is not supported
    return -1;
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (protocol == "unix" || (protocol.empty() && (host.empty() || host == "unix"))) {
    const std::string path = "/tmp/.X11-unix/X" + std::string(number);
    const int fd = ConnectLocal(path, true, deadline);
    return fd >= 0 ? fd : ConnectLocal(path, false, deadline);
  }
  const std::string hostName(host.empty() ? "localhost" : host);
  const std::string port = std::to_string(6000 + std::atoi(std::string(number).c_str()));
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = protocol == "inet" ? AF_INET : protocol == "inet6" ? AF_INET6 : AF_UNSPEC;
  addrinfo* addresses = nullptr;
  if (getaddrinfo(hostName.c_str(), port.c_str(), &hints, &addresses) != 0) {
    return -1;
  }
  int fd = -1;
  for (const addrinfo* entry = addresses; entry != nullptr && fd < 0; entry = entry->ai_next) {
    fd = ConnectBefore(entry->ai_family, entry->ai_addr, entry->ai_addrlen, deadline);
  }
  freeaddrinfo(addresses);
  return fd;
}

enum class XAnswer { kNone, kAccepted, kAuthenticationAsked };

// Where the count of screens ("roots") sits in the server's reply to an accepted connection setup.
constexpr size_t kScreenCountOffset = 28;

// Opens a connection to the X server and sends the protocol's connection setup without
// credentials, all within the bound: the first byte of the server's reply says whether it accepts
// the connection as it is, and an accepted setup's reply gives the number of screens (written to
// `screens`). A frozen server accepts the socket but never replies. The descriptor is closed before
// this returns; no thread is involved.
XAnswer AskXServer(std::string_view display, int* screens = nullptr) {
  const Clock::time_point deadline = Clock::now() + kDisplayAnswerBound;
  const Socket connection(ConnectToXServer(display, deadline));
  if (connection.Get() < 0) {
    return XAnswer::kNone;
  }
  // Byte order 'l' (least significant first), protocol 11.0, no authorisation name or data.
  const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  size_t sent = 0;
  while (sent < sizeof setup) {
    const ssize_t written = send(connection.Get(), setup + sent, sizeof setup - sent, MSG_NOSIGNAL);
    if (written > 0) {
      sent += static_cast<size_t>(written);
    } else if ((written < 0 && errno != EAGAIN && errno != EINTR) ||
               !WaitReady(connection.Get(), POLLOUT, deadline)) {
      return XAnswer::kNone;
    }
  }
  unsigned char reply[kScreenCountOffset + 1] = {};
  size_t received = 0;
  for (;;) {
    if (!WaitReady(connection.Get(), POLLIN, deadline)) {
      return XAnswer::kNone;
    }
    const ssize_t got = recv(connection.Get(), reply + received, sizeof reply - received, 0);
    if (got > 0) {
      received += static_cast<size_t>(got);
      // 1: accepted; 0: refused (typically "authorization required"); 2: authenticate further.
      if (reply[0] != 1) {
        return XAnswer::kAuthenticationAsked;
      }
      if (received == sizeof reply) {
        if (screens != nullptr) {
          *screens = reply[kScreenCountOffset];
        }
        return XAnswer::kAccepted;
      }
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      return XAnswer::kNone;
    }
  }
}

// The X protocol library that Qt's xcb platform connects with, loaded here only for questions
// about a connection (libxcb is already in the process when Qt uses it).
class XcbLibrary {
 public:
  XcbLibrary() : m_library(dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL)) {}
  ~XcbLibrary() {
    if (m_library != nullptr) {
      dlclose(m_library);
    }
  }
  XcbLibrary(const XcbLibrary&) = delete;
  XcbLibrary& operator=(const XcbLibrary&) = delete;

  template <typename F>
  F Function(const char* name) const {
    return m_library != nullptr ? reinterpret_cast<F>(dlsym(m_library, name)) : nullptr;
  }

 private:
  void* m_library;
};

// Whether the X server that DISPLAY names accepts a connection from this process and has the
// screen that DISPLAY names (Qt ends the process on a screen the server lacks), with a time bound:
// first the bare question above; only for a server that asks for credentials, a full connection
// through libxcb (which finds them as Qt will), now that the server is known to answer.
bool XDisplayReachable() {
  const std::string_view display = EnvironmentValue("DISPLAY");
  if (display.empty()) {
    return false;
  }
  const int screen = ScreenNumberOf(display);
  int screens = 0;
  switch (AskXServer(display, &screens)) {
    case XAnswer::kNone:
      return false;
    case XAnswer::kAccepted:
      return screen < screens;
    case XAnswer::kAuthenticationAsked:
      break;
  }
  const XcbLibrary xcb;
  using Connect = void* (*)(const char* display, int* screen);
  using HasError = int (*)(void* connection);
  using Disconnect = void (*)(void* connection);
  using GetSetup = const void* (*)(void* connection);
  using RootsLength = int (*)(const void* setup);
  const auto connect = xcb.Function<Connect>("xcb_connect");
  const auto hasError = xcb.Function<HasError>("xcb_connection_has_error");
  const auto disconnect = xcb.Function<Disconnect>("xcb_disconnect");
  const auto getSetup = xcb.Function<GetSetup>("xcb_get_setup");
  const auto rootsLength = xcb.Function<RootsLength>("xcb_setup_roots_length");
  bool reachable = false;
  if (connect != nullptr && hasError != nullptr && disconnect != nullptr && getSetup != nullptr &&
      rootsLength != nullptr) {
    int connectedScreen = 0;
    void* connection = connect(nullptr, &connectedScreen);
    if (connection != nullptr && hasError(connection) == 0) {
      const void* setup = getSetup(connection);
      reachable = setup != nullptr && connectedScreen < rootsLength(setup);
    }
    disconnect(connection);  // also frees a connection that failed
  }
  return reachable;
}

// Whether the Wayland compositor's socket accepts a connection: WAYLAND_DISPLAY (default
// "wayland-0") under XDG_RUNTIME_DIR, or the absolute path it names.
bool WaylandCompositorReachable() {
  std::string_view name = EnvironmentValue("WAYLAND_DISPLAY");
  if (name.empty()) {
    name = "wayland-0";
  }
  std::string path(name);
  if (name.front() != '/') {
    const std::string_view runtime = EnvironmentValue("XDG_RUNTIME_DIR");
    if (runtime.empty()) {
      return false;
    }
    path = std::string(runtime) + "/" + path;
  }
  const Socket connection(ConnectLocal(path, false, Clock::now() + kDisplayAnswerBound));
  return connection.Get() >= 0;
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

enum class PlatformCheck {
  kStarts,      // Qt starts it
  kPassedOver,  // Qt passes on to the next platform (not installed, or its display is not there)
  kHeadless,    // Qt would start it, but it shows no window, and it was not asked for
  kUnchecked,   // Qt would start it, and it may end the process when it cannot
};

// What Qt would do with the named platform. Its xcb and wayland plugins make no integration when
// their display does not answer, and Qt then tries the next name; the offscreen and minimal
// platforms always start, but show the dialog to no one, so they count only when
// VELMORA_ALLOW_HEADLESS_PLATFORM=1 asks for them. Any other installed platform (linuxfb, eglfs,
// minimalegl, vnc, ...) is taken as soon as its plugin loads, and it aborts the process when its
// device cannot be opened.
PlatformCheck CheckPlatform(std::string_view name) {
  if (name.empty() || !PlatformPluginInstalled(name)) {
    return PlatformCheck::kPassedOver;
  }
  if (EqualIgnoringCase(name, "xcb")) {
    return XDisplayReachable() ? PlatformCheck::kStarts : PlatformCheck::kPassedOver;
  }
  if (EqualIgnoringCase(name, "wayland")) {
    return WaylandCompositorReachable() ? PlatformCheck::kStarts : PlatformCheck::kPassedOver;
  }
  if (IsHeadlessPlatform(name)) {
    return EnvironmentValue(kAllowHeadlessVariable) == "1" ? PlatformCheck::kStarts
                                                           : PlatformCheck::kHeadless;
  }
  return PlatformCheck::kUnchecked;
}

}  // namespace

// The screen that DISPLAY names: the number after the '.' that follows the display number, 0 when
// there is none.
int ScreenNumberOf(std::string_view display) {
  const size_t colon = display.rfind(':');
  const std::string_view tail = colon == std::string_view::npos ? display : display.substr(colon);
  const size_t dot = tail.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= tail.size()) {
    return 0;
  }
  int screen = 0;
  for (const char c : tail.substr(dot + 1)) {
    if (c < '0' || c > '9' || screen > 100000) {
      return 0;  // not a screen number (a path's own dot): the X libraries take screen 0 then
    }
    screen = screen * 10 + (c - '0');
  }
  return screen;
}

bool SamePlatformName(std::string_view a, std::string_view b) {
  return EqualIgnoringCase(a, b);
}

bool IsHeadlessPlatform(std::string_view name) {
  return EqualIgnoringCase(name, "offscreen") || EqualIgnoringCase(name, "minimal");
}

// The headless platform Qt falls back to when the platform that was checked fails to start after
// all (its connection failed on a resource, or the display went away in between), so that Qt has a
// platform to start instead of ending the process; empty when none is installed.
std::string_view FallbackPlatform() {
  for (const std::string_view name : {"offscreen", "minimal"}) {
    if (PlatformPluginInstalled(name)) {
      return name;
    }
  }
  return {};
}

// Whether the X connection of an application on the xcb platform is still sound: libxcb has seen
// no error on it, the server has not closed its end, and the server still answers. Asked without
// touching the connection's queue, so that Qt notices nothing (it ends the process when it finds
// the connection broken).
bool ApplicationDisplaySound() {
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (application == nullptr ||
      !EqualIgnoringCase(QGuiApplication::platformName().toStdString(), "xcb")) {
    return true;
  }
  const auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) {
    return false;
  }
  const XcbLibrary xcb;
  using HasError = int (*)(xcb_connection_t * connection);
  using FileDescriptor = int (*)(xcb_connection_t * connection);
  const auto hasError = xcb.Function<HasError>("xcb_connection_has_error");
  const auto fileDescriptor = xcb.Function<FileDescriptor>("xcb_get_file_descriptor");
  if (hasError == nullptr || fileDescriptor == nullptr || hasError(x11->connection()) != 0) {
    return false;
  }
  pollfd entry = {fileDescriptor(x11->connection()), POLLRDHUP, 0};
  if (entry.fd < 0 || poll(&entry, 1, 0) != 0) {
    return false;  // hung up, in error, or not a descriptor any more
  }
  const std::string_view display = EnvironmentValue("DISPLAY");
  return !display.empty() && AskXServer(display) != XAnswer::kNone;
}

// Qt ends the process, rather than failing, when none of the platforms it tries can start. It
// tries the ';'-separated names of QT_QPA_PLATFORM in order (each may carry ":options"), or by
// default the compositor of a Wayland session and then the X server.
bool GuiPlatformCanStart(std::string* refusal, std::string* platform) {
  const auto refuse = [refusal](std::string text) {
    if (refusal != nullptr) {
      *refusal = std::move(text);
    }
    return false;
  };
  const auto start = [platform](std::string_view entry) {
    if (platform != nullptr) {
      *platform = std::string(entry);
    }
    return true;
  };
  std::string_view platforms = EnvironmentValue("QT_QPA_PLATFORM");
  if (platforms.empty()) {
    const bool waylandSession = EnvironmentValue("XDG_SESSION_TYPE") == "wayland" &&
                                !EnvironmentValue("WAYLAND_DISPLAY").empty();
    if (waylandSession && CheckPlatform("wayland") == PlatformCheck::kStarts) {
      return start("wayland");
    }
    if (CheckPlatform("xcb") == PlatformCheck::kStarts) {
      return start("xcb");
    }
    return refuse("no dialog: no display answers (DISPLAY=\"" +
                  std::string(EnvironmentValue("DISPLAY")) + "\", WAYLAND_DISPLAY=\"" +
                  std::string(EnvironmentValue("WAYLAND_DISPLAY")) + "\")");
  }
  std::string headless;
  while (!platforms.empty()) {
    const size_t end = std::min(platforms.find(';'), platforms.size());
    const std::string_view entry = platforms.substr(0, end);
    const std::string_view name = entry.substr(0, std::min(entry.find(':'), entry.size()));
    switch (CheckPlatform(name)) {
      case PlatformCheck::kStarts:
        return start(entry);
      case PlatformCheck::kUnchecked:
        return refuse("no dialog: QT_QPA_PLATFORM selects the platform \"" + std::string(name) +
                      "\", which cannot be checked before it starts (it may end the process); "
                      "only xcb, wayland, offscreen and minimal are started");
      case PlatformCheck::kHeadless:
        if (headless.empty()) {
          headless = name;
        }
        break;
      case PlatformCheck::kPassedOver:
        break;
    }
    platforms.remove_prefix(std::min(end + 1, platforms.size()));
  }
  if (!headless.empty()) {
    return refuse("no dialog: QT_QPA_PLATFORM selects the platform \"" + headless +
                  "\", which shows the dialog to no one, and no display answers; " +
                  kAllowHeadlessVariable + "=1 allows it");
  }
  return refuse("no dialog: none of the platforms QT_QPA_PLATFORM names (\"" +
                std::string(EnvironmentValue("QT_QPA_PLATFORM")) + "\") can start");
}

}  // namespace velmora::ui
