// SPDX-License-Identifier: Apache-2.0
// photograph() against displays that fail: an X server that dies or freezes during a run, between
// two runs or before the first, and calls from worker threads. Each case runs a small host
// (display_host) as a child process, because the faults end or freeze the host: the test judges
// its exit status and signal, and the stdout it flushed at exit. The X servers are Xvfb instances
// of the test's own, on a display number Xvfb picks (-displayfd).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_tree_path.h"
#include "param_name.h"
#include "temporary_directory.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velmora::testing::BuildTreePath;

// Generous bounds: the sanitizer builds on two cores start a dialog in tens of seconds.
constexpr auto kStartBound = std::chrono::seconds(120);
constexpr auto kExitBound = std::chrono::seconds(60);

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::optional<std::string> FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= directories.size()) {
    const size_t end = std::min(directories.find(':', start), directories.size());
    const fs::path candidate = fs::path(directories.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The environment of the test with some variables set (a null value removes the variable).
std::vector<std::string> EnvironmentWith(
    const std::vector<std::pair<std::string, const char*>>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool changed = false;
    for (const auto& [name, value] : changes) {
      changed = changed || text.rfind(name + "=", 0) == 0;
    }
    if (!changed) {
      result.push_back(text);
    }
  }
  for (const auto& [name, value] : changes) {
    if (value != nullptr) {
      result.push_back(name + "=" + value);
    }
  }
  return result;
}

// A child process with its stdin, stdout and stderr on pipes.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    std::vector<char*> args, env;
    for (const std::string& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    for (const std::string& variable : environment) {
      env.push_back(const_cast<char*>(variable.c_str()));
    }
    env.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      execve(args[0], args.data(), env.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_stdin = in[1];
    m_stdout = out[0];
    m_stderr = err[0];
  }
  ~ChildProcess() {
    if (m_pid > 0 && !m_status) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    for (const int fd : {m_stdin, m_stdout, m_stderr}) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return m_pid > 0; }

  // Reads output until stderr holds `text` or the time is up; false when it did not appear (the
  // process may have ended).
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (m_err.find(text) == std::string::npos) {
      if (!ReadSome(deadline)) {
        return false;
      }
    }
    return true;
  }

  void WriteStdin(const std::string& text) {
    static_cast<void>(write(m_stdin, text.data(), text.size()));
  }

  // Reads until both outputs end, then reaps the process: its wait status, or nothing when it did
  // not end in time (it is killed then).
  std::optional<int> Wait(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (ReadSome(deadline)) {
    }
    if (m_stdoutOpen || m_stderrOpen) {
      return std::nullopt;
    }
    int status = 0;
    if (waitpid(m_pid, &status, 0) == m_pid) {
      m_status = status;
    }
    return m_status;
  }

  const std::string& Stdout() const { return m_out; }
  const std::string& Stderr() const { return m_err; }

 private:
  // One poll and read; false when nothing more can come before the deadline.
  bool ReadSome(Clock::time_point deadline) {
    pollfd fds[2] = {{m_stdoutOpen ? m_stdout : -1, POLLIN, 0},
                     {m_stderrOpen ? m_stderr : -1, POLLIN, 0}};
    if (!m_stdoutOpen && !m_stderrOpen) {
      return false;
    }
    const int ready = poll(fds, 2, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) {
      return true;
    }
    if (ready <= 0) {
      return false;
    }
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? m_out : m_err).append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        (i == 0 ? m_stdoutOpen : m_stderrOpen) = false;
      }
    }
    return true;
  }

  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_stdout = -1;
  int m_stderr = -1;
  bool m_stdoutOpen = true;
  bool m_stderrOpen = true;
  std::string m_out;
  std::string m_err;
  std::optional<int> m_status;
};

// An X server of the test's own.
class XServer {
 public:
  explicit XServer(const std::string& program) {
    int display[2];
    if (pipe2(display, O_CLOEXEC) != 0) {
      return;
    }
    m_pid = fork();
    if (m_pid == 0) {
      const int fd = dup(display[1]);  // without close-on-exec
      const std::string fdText = std::to_string(fd);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      // -noreset: a server resets when its last client leaves and refuses connections meanwhile
      // (a desktop's server always has its window manager); a host's next connection would race
      // with that.
      execl(program.c_str(), program.c_str(), "-displayfd", fdText.c_str(), "-nolisten", "tcp",
            "-noreset", "-screen", "0", "1280x1024x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(display[1]);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::string number;
    pollfd fd = {display[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&fd, 1, MillisecondsLeft(deadline)) > 0) {
      char buffer[16];
      const ssize_t got = read(display[0], buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      number.append(buffer, static_cast<size_t>(got));
    }
    close(display[0]);
    if (const size_t end = number.find('\n'); end != std::string::npos) {
      m_display = number.substr(0, end);
      m_display.insert(m_display.begin(), ':');
    }
  }
  ~XServer() { Kill(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& Display() const { return m_display; }

  // Ends the server and waits until it is gone.
  void Kill() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);  // also ends a stopped server
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
  }
  // Freezes it: it keeps its sockets but answers nothing.
  void Freeze() {
    if (m_pid > 0) {
      kill(m_pid, SIGSTOP);
    }
  }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.Path().empty());
    const std::optional<std::string> xvfb = FindProgram("Xvfb");
    if (!xvfb) {
      GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    }
    m_server.emplace(*xvfb);
    ASSERT_FALSE(m_server->Display().empty()) << "Xvfb did not start";
  }

  // The host with the X server as its display, on the simulated camera.
  std::unique_ptr<ChildProcess> StartHost(std::vector<std::string> args) {
    return StartProgram(DISPLAY_HOST_PATH, std::move(args));
  }

  // A host program (its path relative to this program's directory, as the build gives it) with the
  // X server as its display, on the simulated camera, and with the variables `changes` sets.
  std::unique_ptr<ChildProcess> StartProgram(
      const char* program, std::vector<std::string> args,
      std::vector<std::pair<std::string, const char*>> changes = {}) {
    args.insert(args.begin(),
                {BuildTreePath(program).string(), BuildTreePath(VELMORA_LIBRARY_PATH).string()});
    // Under the address sanitizer: libxkbcommon-x11 calls strndup on keymap names that Xvfb
    // sends without a terminating zero, which strndup allows but strict string checks report.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions =
        asan != nullptr ? std::string(asan) + ":strict_string_checks=0" : std::string();
    std::vector<std::pair<std::string, const char*>> environment = {
        {"DISPLAY", m_server->Display().c_str()},
        {"QT_QPA_PLATFORM", nullptr},
        {"WAYLAND_DISPLAY", nullptr},
        {"VELMORA_CAMERA", "simulated"},
        {"ASAN_OPTIONS", asan != nullptr ? asanOptions.c_str() : nullptr}};
    for (const auto& change : changes) {
      std::erase_if(environment, [&](const auto& entry) { return entry.first == change.first; });
      environment.push_back(change);
    }
    auto host = std::make_unique<ChildProcess>(args, EnvironmentWith(environment));
    EXPECT_TRUE(host->Started());
    return host;
  }

  std::string PathOf(const std::string& name) const { return (m_dir.Path() / name).string(); }

  velmora::testing::TemporaryDirectory m_dir;
  std::optional<XServer> m_server;
};

std::string Describe(const std::optional<int>& status) {
  if (!status) {
    return "did not end in time";
  }
  if (WIFSIGNALED(*status)) {
    return std::string("killed by signal ") + strsignal(WTERMSIG(*status));
  }
  return "exit status " + std::to_string(WEXITSTATUS(*status));
}

bool ExitedWith(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// The X server dies while a run's dialog is open: Qt ends the process with exit(1) inside the modal
// loop. The host must end as a plain Qt program does (status 1, its buffered stdout flushed), not
// crash in the library's exit-time release of the application while the dialog and the camera and
// detector threads are alive; also when earlier runs queued such releases.
struct ExitInsideRunCase {
  const char* name;
  const char* head;
  int runsBefore;
};

class ExitInsideRunTest : public DisplayTest,
                          public ::testing::WithParamInterface<ExitInsideRunCase> {};

TEST_P(ExitInsideRunTest, HostExitsOneWithItsOutput) {
  const std::string path = PathOf("picture.bmp");
  const auto host =
      StartHost({"hold", GetParam().head, std::to_string(GetParam().runsBefore), path});
  ASSERT_TRUE(host->WaitForStderr("held\n", kStartBound)) << host->Stderr();
  m_server->Kill();
  const std::optional<int> status = host->Wait(kExitBound);
  EXPECT_TRUE(ExitedWith(status, 1)) << Describe(status) << "\n" << host->Stderr();
  std::string expected;
  for (int run = 0; run < GetParam().runsBefore; ++run) {
    expected += "run " + std::to_string(run) + ": picture\n";
  }
  EXPECT_EQ(host->Stdout(), expected + "holding a run open\n");
}

INSTANTIATE_TEST_SUITE_P(Runs, ExitInsideRunTest,
                         ::testing::Values(ExitInsideRunCase{"FirstRunOnTheMainHead", "main", 0},
                                           ExitInsideRunCase{"AfterTwoRunsOnTheMainHead", "main",
                                                             2}),
                         velmora::testing::ParamName());

// The X server goes away (or freezes) between two runs, while the library keeps its application
// with a connection to it: the second call returns 0 without a dialog instead of letting Qt end (or
// freeze) the host, and unloading the library afterwards neither.
struct BetweenRunsCase {
  const char* name;
  bool freeze;  // SIGSTOP the server instead of killing it
};

class ServerGoneBetweenRunsTest : public DisplayTest,
                                  public ::testing::WithParamInterface<BetweenRunsCase> {};

TEST_P(ServerGoneBetweenRunsTest, SecondCallReturnsWithoutDialog) {
  const auto host = StartHost({"twice", PathOf("first.bmp"), PathOf("second.bmp")});
  ASSERT_TRUE(host->WaitForStderr("between\n", kStartBound)) << host->Stderr();
  if (GetParam().freeze) {
    m_server->Freeze();
  } else {
    m_server->Kill();
  }
  host->WriteStdin("g");
  const std::optional<int> status = host->Wait(kExitBound);
  EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << "\n" << host->Stderr();
  EXPECT_EQ(host->Stdout(), "first: picture\nsecond: none\nunloaded\n");
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerGoneBetweenRunsTest,
                         ::testing::Values(BetweenRunsCase{"Killed", false},
                                           BetweenRunsCase{"Frozen", true}),
                         velmora::testing::ParamName());

// A frozen X server (it accepts the connection but never answers) before the first call: the
// library's own probe gives up after a bound and the call returns 0 without a dialog.
TEST_F(DisplayTest, FrozenServerBeforeTheFirstCall) {
  m_server->Freeze();
  const auto host = StartHost({"once", PathOf("picture.bmp")});
  const std::optional<int> status = host->Wait(kExitBound);
  EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << "\n" << host->Stderr();
  EXPECT_EQ(host->Stdout(), "returned: none\n") << host->Stderr();
}

// Calls from worker threads, one after the other, without a display (the offscreen platform): each
// gets its picture, and neither a run nor the process's end gets Qt's complaints: an application
// made off Qt's main thread (the first run's, which has ended), timers of an object that lives on
// another thread (the pixmap cache, bound to the first run's thread).
TEST(WorkerThreadTest, CallsFromWorkerThreadsEndQuietly) {
  velmora::testing::TemporaryDirectory dir;
  ChildProcess host(
      {BuildTreePath(DISPLAY_HOST_PATH).string(), BuildTreePath(VELMORA_LIBRARY_PATH).string(),
       "threads", "3", (dir.Path() / "picture").string()},
      EnvironmentWith({{"QT_QPA_PLATFORM", "offscreen"},
                       {"VELMORA_ALLOW_HEADLESS_PLATFORM", "1"},
                       {"VELMORA_CAMERA", "simulated"}}));
  ASSERT_TRUE(host.Started());
  const std::optional<int> status = host.Wait(kStartBound);
  EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << "\n" << host.Stderr();
  EXPECT_EQ(host.Stdout(), "thread 0: picture\nthread 1: picture\nthread 2: picture\n");
  for (const char* complaint : {"Timers can", "Timers cannot", "main() thread"}) {
    EXPECT_EQ(host.Stderr().find(complaint), std::string::npos) << host.Stderr();
  }
}

}  // namespace

namespace {

// Careless and unusual hosts, each a small program of its kind run against the X server: the host
// must keep running and end as it means to, with its output; a call that cannot show the dialog
// returns 0 and says why in one "velmora:" line, and leaves no picture. In the arguments and the
// variables, "%display" stands for the server's display and "%NAME" for NAME in the test's
// directory (which holds the directories "one" and "two").
struct HostCase {
  const char* name;
  // DISPLAY_HOST_PATH, QT_HOST_PATH or GLIB_HOST_PATH (relative to this program's directory, as the
  // build gives it); null: not built
  const char* program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> environment;  // an empty value unsets
  const char* output;
  bool saysWhy;  // stderr holds a "velmora:" line
};

#ifdef GLIB_HOST_PATH
constexpr const char* kGlibHost = GLIB_HOST_PATH;
#else
constexpr const char* kGlibHost = nullptr;
#endif

class HostKindTest : public DisplayTest, public ::testing::WithParamInterface<HostCase> {
 protected:
  std::string Expanded(const std::string& text) const {
    if (text == "%display") {
      return m_server->Display();
    }
    if (text.rfind("%display", 0) == 0) {
      return m_server->Display() + text.substr(8);
    }
    return text.rfind('%', 0) == 0 ? PathOf(text.substr(1)) : text;
  }
};

TEST_P(HostKindTest, HostKeepsRunning) {
  if (GetParam().program == nullptr) {
    GTEST_SKIP() << "this host was not built (GTK 3's development files are missing)";
  }
  fs::create_directory(m_dir.Path() / "one");
  fs::create_directory(m_dir.Path() / "two");
  std::vector<std::string> args;
  for (const std::string& arg : GetParam().args) {
    args.push_back(Expanded(arg));
  }
  std::vector<std::string> values;
  values.reserve(GetParam().environment.size());
  std::vector<std::pair<std::string, const char*>> changes;
  for (const auto& [variable, value] : GetParam().environment) {
    values.push_back(Expanded(value));
    changes.emplace_back(variable, value.empty() ? nullptr : values.back().c_str());
  }
  const auto host = StartProgram(GetParam().program, args, changes);
  const std::optional<int> status = host->Wait(kStartBound);
  EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << "\n" << host->Stderr();
  EXPECT_EQ(host->Stdout(), GetParam().output) << host->Stderr();
  EXPECT_EQ(host->Stderr().find("velmora: ") != std::string::npos, GetParam().saysWhy)
      << host->Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostKindTest,
    ::testing::Values(
        // Fault caught: the display connection landing on fd 2, where Qt then writes a warning.
        HostCase{"StderrClosed",
                 DISPLAY_HOST_PATH,
                 {"closed-stderr", "%page.bmp"},
                 {{"XDG_RUNTIME_DIR", ""}},
                 "returned: picture\n",
                 false},
        // Fault caught: a call after the toolkit's own exit cleanups ran crashes in Qt.
        HostCase{"PhotographFromAnExitHandler",
                 DISPLAY_HOST_PATH,
                 {"at-exit", "%page.bmp", "%late.bmp"},
                 {},
                 "returned: picture\nat exit: none\n",
                 true},
        // Faults caught: the child's exit destroying the parent's application (it waits for
        // threads the child lacks), the child using the parent's toolkit. On the headless
        // platform: on xcb, Qt's accessibility bridge starts a D-Bus thread of Qt's own that Qt's
        // exit cleanup waits for, which hangs a child that calls exit() whatever the library does.
        HostCase{"ForkedChildExits",
                 DISPLAY_HOST_PATH,
                 {"fork", "exit", "%a.bmp", "%b.bmp", "%c.bmp"},
                 {{"QT_QPA_PLATFORM", "offscreen"}, {"VELMORA_ALLOW_HEADLESS_PLATFORM", "1"}},
                 "parent: picture\nchild ended: exit status 0\nparent again: picture\n",
                 false},
        HostCase{"ForkedChildPhotographs",
                 DISPLAY_HOST_PATH,
                 {"fork", "photograph", "%a.bmp", "%b.bmp", "%c.bmp"},
                 {{"QT_QPA_PLATFORM", "offscreen"}, {"VELMORA_ALLOW_HEADLESS_PLATFORM", "1"}},
                 "parent: picture\nchild: none\nchild ended: exit status 0\nparent again: "
                 "picture\n",
                 true},
        // Fault caught: Qt aborting on a screen number the server does not have.
        HostCase{"ScreenTheServerLacks",
                 DISPLAY_HOST_PATH,
                 {"once", "%page.bmp"},
                 {{"DISPLAY", "%display.1"}},
                 "returned: none\n",
                 true},
        // Fault caught: a run started without the descriptors it needs: GLib ends the process
        // without a wake-up pipe, fontconfig crashes, or the picture is not written.
        HostCase{"DescriptorLimit10",
                 DISPLAY_HOST_PATH,
                 {"descriptor-limit", "10", "%page.bmp"},
                 {},
                 "returned: none\n",
                 true},
        HostCase{"DescriptorLimit12",
                 DISPLAY_HOST_PATH,
                 {"descriptor-limit", "12", "%page.bmp"},
                 {},
                 "returned: none\n",
                 true},
        HostCase{"DescriptorLimitWithRoom",
                 DISPLAY_HOST_PATH,
                 {"descriptor-limit", "64", "%page.bmp"},
                 {},
                 "returned: picture\n",
                 false},
        // Fault caught: a Latin-1 name under a UTF-8 locale converted to nothing, so nothing is
        // written.
        HostCase{"NameNotTextOfTheLocale",
                 DISPLAY_HOST_PATH,
                 {"once", "%caf\xe9.bmp"},
                 {{"LC_ALL", "C.UTF-8"}},
                 "returned: picture\n",
                 false},
        // Fault caught: the relative path resolved at the shutter, after the host changed
        // directory.
        HostCase{"RelativePathResolvedAtTheCall",
                 DISPLAY_HOST_PATH,
                 {"relative", "%one", "%two", "page.bmp"},
                 {},
                 "first: picture\nsecond: none\n",
                 false},
        // Fault caught: the library destroying its application after the host made its own, which
        // crashes in ~QGuiApplication at exit.
        HostCase{"QtHostAfterTheLibrary",
                 QT_HOST_PATH,
                 {"library-then-host", "%page.bmp"},
                 {},
                 "run: picture\nhost application made\nhost application gone\n",
                 false},
        HostCase{"QtHostBeforeAndAfterTheLibrary",
                 QT_HOST_PATH,
                 {"host-library-host", "%a.bmp", "%b.bmp"},
                 {},
                 "first host application made\nrun: picture\nrun inside the host's application: "
                 "picture\nhost application gone\n",
                 false},
        // Fault caught: the dialog refusing the close that quit() sends, which cancels the quit.
        HostCase{"QtHostQuitsWhileTheDialogIsOpen",
                 QT_HOST_PATH,
                 {"quit-while-open", "%page.bmp"},
                 {},
                 "run returned\nexec returned 0\n",
                 false},
        // Fault caught: the library's application dispatching through the default GLib main
        // context that the host's loop owns: the worker's run waits for ever.
        HostCase{"GlibLoopThenWorkerRun",
                 kGlibHost,
                 {"glib", "host-first", "%a.bmp"},
                 {},
                 "run inside the loop: picture\n",
                 false},
        HostCase{"WorkerRunThenGlibLoop",
                 kGlibHost,
                 {"glib", "library-first", "%a.bmp", "%b.bmp"},
                 {},
                 "run before the loop: picture\nrun inside the loop: picture\n",
                 false},
        HostCase{"GtkLoopThenWorkerRun",
                 kGlibHost,
                 {"gtk", "host-first", "%a.bmp"},
                 {},
                 "run inside the loop: picture\n",
                 false},
        HostCase{"WorkerRunThenGtkLoop",
                 kGlibHost,
                 {"gtk", "library-first", "%a.bmp", "%b.bmp"},
                 {},
                 "run before the loop: picture\nrun inside the loop: picture\n",
                 false}),
    velmora::testing::ParamName());

}  // namespace

#ifdef FAILING_ALLOCATOR_PATH
namespace {

// The first frame of a crash's backtrace that is not the allocator interposer's, the C or C++
// runtime's or the signal trampoline: whose code crashed. Empty when there is no crash report.
std::string CrashingFrame(const std::string& errors) {
  const size_t start = errors.find("crash:\n");
  if (start == std::string::npos) {
    return {};
  }
  size_t line = start + 7;
  while (line < errors.size()) {
    const size_t end = std::min(errors.find('\n', line), errors.size());
    const std::string frame = errors.substr(line, end - line);
    line = end + 1;
    if (frame == "crash end") {
      break;
    }
    bool runtime = frame.rfind("[0x", 0) == 0;  // no object named
    for (const char* skipped : {"failing_allocator", "libc.so", "libstdc++", "libgcc_s"}) {
      runtime = runtime || frame.find(skipped) != std::string::npos;
    }
    if (!runtime) {
      return frame.substr(0, frame.rfind('['));  // without the address, which changes every run
    }
  }
  return "(no frame outside the runtime)";
}

}  // namespace
#endif

namespace {

// Fault caught: a failed allocation that ends the host inside the library's own code (an
// exception escaping a noexcept function, a null pointer used). (glibc's lazy TLS block for a
// thread_local, which ends the process with status 127, is ruled out by static_thread_local_storage
// for the library itself.) One run counts the allocations of a call;
// the sweep then fails the N-th one for N at the start of the run and on a stride across it. Every
// run must end with status 0 or die outside the library; the sites outside it are printed.
// The sweep is cut into slices that run side by side: the first twelve allocations, then the
// stride's points in each quarter of the run. Each slice counts the run for itself.
struct SweepSlice {
  const char* name;
  int32_t quarter;  // -1: allocations 1 to 12; 0 to 3: the stride's points in that quarter
};

class AllocationFailureSweep : public ::testing::TestWithParam<SweepSlice> {};

TEST_P(AllocationFailureSweep, TheLibraryNeverCrashes) {
#ifndef FAILING_ALLOCATOR_PATH
  GTEST_SKIP() << "not in sanitizer builds, whose runtimes own the allocator";
#else
  velmora::testing::TemporaryDirectory dir;
  const std::string allocator = BuildTreePath(FAILING_ALLOCATOR_PATH).string();
  const auto start = [&](long n) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{BuildTreePath(DISPLAY_HOST_PATH).string(),
                                 BuildTreePath(VELMORA_LIBRARY_PATH).string(), "fail-allocation",
                                 std::to_string(n), (dir.Path() / "page.bmp").string()},
        EnvironmentWith({{"QT_QPA_PLATFORM", "offscreen"},
                         {"VELMORA_ALLOW_HEADLESS_PLATFORM", "1"},
                         {"VELMORA_CAMERA", "simulated"},
                         {"LD_PRELOAD", allocator.c_str()}}));
  };
  const auto counting = start(0);
  ASSERT_TRUE(ExitedWith(counting->Wait(kStartBound), 0)) << counting->Stderr();
  const size_t at = counting->Stderr().find("allocations: ");
  ASSERT_NE(at, std::string::npos) << counting->Stderr();
  const long total = std::atol(counting->Stderr().c_str() + at + 13);
  ASSERT_GT(total, 100);
  const int32_t quarter = GetParam().quarter;
  std::vector<long> sample;
  if (quarter < 0) {
    for (long n = 1; n <= 12; ++n) {
      sample.push_back(n);
    }
  } else {
    const long stride = std::max<long>(1, total / 48);
    for (long n = 13 + stride / 2; n <= total; n += stride) {
      if (n > quarter * total / 4 && n <= (quarter + 1) * total / 4) {
        sample.push_back(n);
      }
    }
  }
  // Four at a time: the runs are independent processes that spend most of their time waiting
  // (for the camera's frames, and up to 5 s for a live picture that a failure left out). Each
  // outcome is written by the one worker that took its index, and read after the joins.
  struct Outcome {
    std::optional<int> status;
    std::string errors;
  };
  std::vector<Outcome> outcomes(sample.size());
  std::mutex nextMutex;
  size_t next = 0;
  std::vector<std::thread> workers;
  for (int32_t worker = 0; worker < 4; ++worker) {
    workers.emplace_back([&] {
      for (;;) {
        size_t i = 0;
        {
          std::lock_guard<std::mutex> lock(nextMutex);
          if (next == sample.size()) {
            return;
          }
          i = next++;
        }
        const auto run = start(sample[i]);
        outcomes[i].status = run->Wait(std::chrono::seconds(60));
        outcomes[i].errors = run->Stderr();
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  std::map<std::string, std::vector<long>> outside;
  for (size_t i = 0; i < sample.size(); ++i) {
    const long n = sample[i];
    const auto& [status, errors] = outcomes[i];
    if (ExitedWith(status, 0)) {
      continue;
    }
    const std::string frame = CrashingFrame(errors);
    const bool ours = frame.find("libvelmora") != std::string::npos ||
                      (frame.empty() && errors.find("libvelmora") != std::string::npos);
    EXPECT_FALSE(ours) << "allocation " << n << " of " << total << ": " << Describe(status) << "\n"
                       << errors;
    outside[frame.empty() ? Describe(status) : Describe(status) + " in " + frame].push_back(n);
  }
  std::printf("allocation sweep: %ld allocations in a run, %zu runs\n", total, sample.size());
  for (const auto& [site, failed] : outside) {
    std::printf("  outside the library: %s (allocation %ld, %zu run(s))\n", site.c_str(),
                failed.front(), failed.size());
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Slices, AllocationFailureSweep,
                         ::testing::Values(SweepSlice{"FirstTwelve", -1},
                                           SweepSlice{"FirstQuarter", 0},
                                           SweepSlice{"SecondQuarter", 1},
                                           SweepSlice{"ThirdQuarter", 2},
                                           SweepSlice{"LastQuarter", 3}),
                         velmora::testing::ParamName());

}  // namespace

namespace {

// An X server that accepts the first connection's setup and closes every later connection at once:
// the library's check passes, and the toolkit's own connection, made right after, fails (as it
// does when the server goes away in between, or a resource runs out). Listens on the abstract
// socket of a free display number, on a thread of its own.
class FirstConnectionOnlyServer {
 public:
  FirstConnectionOnlyServer() {
    for (int number = 4000; number < 4090 && m_listener < 0; ++number) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // The abstract name: a zero byte, then the socket path the X libraries use.
      const int written = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1,
                                        "/tmp/.X11-unix/X%d", number);
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                                 static_cast<size_t>(written));
      if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
          listen(fd, 8) == 0) {
        m_listener = fd;
        m_display.assign(1, ':').append(std::to_string(number));
      } else if (fd >= 0) {
        close(fd);
      }
    }
    if (m_listener >= 0 && pipe2(m_stop, O_CLOEXEC) == 0) {
      m_thread = std::thread([this] { Serve(); });
    }
  }
  ~FirstConnectionOnlyServer() {
    if (m_thread.joinable()) {
      static_cast<void>(write(m_stop[1], "x", 1));
      m_thread.join();
    }
    for (const int fd : {m_listener, m_stop[0], m_stop[1]}) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  FirstConnectionOnlyServer(const FirstConnectionOnlyServer&) = delete;
  FirstConnectionOnlyServer& operator=(const FirstConnectionOnlyServer&) = delete;

  // ":N", or empty when no display number was free.
  const std::string& Display() const { return m_display; }

 private:
  // Server thread: answers the first setup as accepted, with one screen; closes the rest.
  void Serve() {
    bool first = true;
    for (;;) {
      pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) {
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) {
        return;
      }
      if ((fds[0].revents & POLLIN) == 0) {
        continue;
      }
      const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        continue;
      }
      if (first) {
        first = false;
        char setup[12];
        size_t got = 0;
        while (got < sizeof setup) {
          const ssize_t n = read(client, setup + got, sizeof setup - got);
          if (n <= 0) {
            break;
          }
          got += static_cast<size_t>(n);
        }
        // Accepted, protocol 11.0, 8 words of data after the header, one screen.
        unsigned char reply[40] = {1, 0, 11, 0, 0, 0, 8, 0};
        reply[28] = 1;
        static_cast<void>(write(client, reply, sizeof reply));
      }
      close(client);
    }
  }

  int m_listener = -1;
  int m_stop[2] = {-1, -1};
  std::string m_display;
  std::thread m_thread;
};

// Fault caught: Qt ending the process when its platform fails to start after the library's check
// passed; the library gives Qt a headless platform to fall back to, then takes that application
// away again, and the call returns without a dialog.
TEST(PlatformFailureAfterTheCheck, HostKeepsRunning) {
  const FirstConnectionOnlyServer server;
  ASSERT_FALSE(server.Display().empty()) << "no free display number";
  velmora::testing::TemporaryDirectory dir;
  ChildProcess host(
      {BuildTreePath(DISPLAY_HOST_PATH).string(), BuildTreePath(VELMORA_LIBRARY_PATH).string(),
       "once", (dir.Path() / "p.bmp").string()},
      EnvironmentWith({{"DISPLAY", server.Display().c_str()},
                       {"QT_QPA_PLATFORM", nullptr},
                       {"WAYLAND_DISPLAY", nullptr},
                       {"XAUTHORITY", "/nonexistent"},
                       {"VELMORA_CAMERA", "simulated"}}));
  ASSERT_TRUE(host.Started());
  const std::optional<int> status = host.Wait(kStartBound);
  EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << "\n" << host.Stderr();
  EXPECT_EQ(host.Stdout(), "returned: none\n") << host.Stderr();
  EXPECT_NE(host.Stderr().find("velmora: "), std::string::npos) << host.Stderr();
}

}  // namespace
