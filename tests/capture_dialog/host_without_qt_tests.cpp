// SPDX-License-Identifier: Apache-2.0
// The dialog in hosts with and without a Qt application of their own. A GuiApplication makes one
// on the calling thread for a host without, keeps the host's process locale, serves later runs and
// takes the application with it when it goes; a host's own application is used and left alone. A
// host without a display that answers gets a failed run instead of an ended process. A process of
// its own, so that no other test has made an application first; each test leaves none behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <string>

#include "capture_dialog/main_form.h"
#include "capture_dialog/settings_file.h"
#include "dialog_driver.h"
#include "param_name.h"
#include "scripted_camera.h"
#include "ui/dialog/gui_application.h"

namespace velmora {
namespace {

// Arms the run's script from inside the run (the application exists from then on) and passes
// everything else on to the scripted camera.
class ArmingBackend final : public VideoBackend {
 public:
  ArmingBackend(testing::ScriptedCamera& camera, testing::RunScript& script)
      : m_camera(camera), m_script(script) {
    SetVideoBackendForTesting(this);
  }
  ~ArmingBackend() override { SetVideoBackendForTesting(nullptr); }

  int32_t InitialLib() override {
    m_script.Arm();
    return m_camera.InitialLib();
  }
  int32_t EnumVideoDevice() override { return m_camera.EnumVideoDevice(); }
  int32_t GetDevDisplayName(std::u16string& name, int32_t index) override {
    return m_camera.GetDevDisplayName(name, index);
  }
  int32_t ReleaseLib() override { return m_camera.ReleaseLib(); }
  IVideoOperate* CreateVideoOperate() override { return m_camera.CreateVideoOperate(); }

 private:
  testing::ScriptedCamera& m_camera;
  testing::RunScript& m_script;
};

void SetOrUnset(const char* variable, const char* value) {
  if (value != nullptr) {
    setenv(variable, value, 1);
  } else {
    unsetenv(variable);
  }
}

// The platform the test runner chose (offscreen when none).
std::string RunnerPlatform() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return platform != nullptr && *platform != '\0' ? platform : "offscreen";
}

class HostWithoutQt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    // The cases that set QT_QPA_PLATFORM to a headless platform ask for it.
    setenv("VELMORA_ALLOW_HEADLESS_PLATFORM", "1", 1);
    SetSettingsDirectoryForTesting(u"/nonexistent");
    m_camera.SetDeviceNames({u"USB Camera (VID_2E53&PID_7D20)"});
  }
  void TearDown() override {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    setenv("QT_QPA_PLATFORM", m_platform.c_str(), 1);
    SetSettingsDirectoryForTesting(std::nullopt);
    EXPECT_EQ(QCoreApplication::instance(), nullptr) << "a test left an application behind";
  }

  // One dialog run that the operator ends with the close box.
  int32_t RunClosedByOperator(CMainForm& form) {
    testing::RunScript script;
    script.Do([] { testing::CloseBox(); });
    ArmingBackend backend(m_camera, script);
    const int32_t result = form.DoModal();
    EXPECT_TRUE(script.Finished());
    return result;
  }

  const std::string m_platform = RunnerPlatform();
  testing::ScriptedCamera m_camera;
  // For a host's own application object.
  int m_argc = 1;
  char m_name[8] = "host";
  char* m_argv[2] = {m_name, nullptr};
};

struct NoDisplayCase {
  const char* name;
  const char* platform;  // QT_QPA_PLATFORM; null: unset
  const char* display;   // DISPLAY; null: unset
  const char* wayland;   // WAYLAND_DISPLAY; null: unset
};

class NoDisplayTest : public HostWithoutQt, public ::testing::WithParamInterface<NoDisplayCase> {};

// Without a platform that can start, Qt would abort the host: no application is made and the run
// fails before anything of the camera is touched. No X server answers display 4093. The headless
// platforms, which show the dialog to no one, count only when asked for, so here they are not.
TEST_P(NoDisplayTest, NoApplicationAndTheRunFails) {
  unsetenv("VELMORA_ALLOW_HEADLESS_PLATFORM");
  SetOrUnset("QT_QPA_PLATFORM", GetParam().platform);
  SetOrUnset("DISPLAY", GetParam().display);
  SetOrUnset("WAYLAND_DISPLAY", GetParam().wayland);
  unsetenv("XDG_SESSION_TYPE");
  ui::GuiApplication application;
  EXPECT_FALSE(application.Ensure());
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  CMainForm form;
  EXPECT_EQ(form.DoModal(), ui::kDialogFailed);
  EXPECT_TRUE(m_camera.Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Environments, NoDisplayTest,
    ::testing::Values(
        NoDisplayCase{"NothingSet", nullptr, nullptr, nullptr},
        NoDisplayCase{"SilentDisplay", nullptr, ":4093", nullptr},
        NoDisplayCase{"CompositorOutsideWaylandSession", nullptr, nullptr, "wayland-0"},
        NoDisplayCase{"XcbWithoutDisplay", "xcb", nullptr, nullptr},
        NoDisplayCase{"XcbWithSilentDisplay", "xcb:nomitshm;", ":4093", nullptr},
        NoDisplayCase{"PluginNotInstalled", "nosuchplatform", nullptr, nullptr},
        NoDisplayCase{"NoListedPlatformStarts", "nosuchplatform;xcb", ":4093", nullptr},
        NoDisplayCase{"WaylandWithoutCompositor", "wayland", nullptr, "velmora-no-such-socket"},
        NoDisplayCase{"OffscreenNotAskedFor", "offscreen", nullptr, nullptr},
        NoDisplayCase{"MinimalNotAskedFor", "minimal:enable_fonts", nullptr, nullptr},
        NoDisplayCase{"OffscreenBehindSilentXcb", "xcb;offscreen", ":4093", nullptr}),
    velmora::testing::ParamName());

// Installed platforms that cannot be checked before they start, which abort the process when their
// device is missing: the run fails without an application, and stderr says why in one line. Also
// when one is reached only after the names before it are passed over.
struct UncheckedPlatformCase {
  const char* name;
  const char* platform;  // QT_QPA_PLATFORM
  const char* named;     // the platform the refusal names
};

class UncheckedPlatformTest : public HostWithoutQt,
                              public ::testing::WithParamInterface<UncheckedPlatformCase> {};

TEST_P(UncheckedPlatformTest, RefusedWithOneLine) {
  setenv("QT_QPA_PLATFORM", GetParam().platform, 1);
  setenv("DISPLAY", ":4093", 1);
  ::testing::internal::CaptureStderr();
  ui::GuiApplication application;
  const bool ensured = application.Ensure();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ensured);
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_NE(said.find(std::string("\"") + GetParam().named + "\""), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, UncheckedPlatformTest,
    ::testing::Values(
        UncheckedPlatformCase{"LinuxFb", "linuxfb", "linuxfb"},
        UncheckedPlatformCase{"LinuxFbWithOptions", "linuxfb:fb=/dev/nonexist", "linuxfb"},
        UncheckedPlatformCase{"Eglfs", "eglfs", "eglfs"},
        UncheckedPlatformCase{"MinimalEgl", "minimalegl", "minimalegl"},
        UncheckedPlatformCase{"AfterSilentXcb", "nosuchplatform;xcb;linuxfb", "linuxfb"}),
    velmora::testing::ParamName());

// Platforms that are checked, reached through a list: Qt passes over an X server that does not
// answer and starts the next one.
TEST_F(HostWithoutQt, ListFallsBackPastASilentXServer) {
  for (const char* platforms : {"xcb;offscreen", "xcb:nomitshm;minimal:enable_fonts"}) {
    setenv("QT_QPA_PLATFORM", platforms, 1);
    setenv("DISPLAY", ":4093", 1);
    ui::GuiApplication application;
    EXPECT_TRUE(application.Ensure()) << platforms;
    EXPECT_TRUE(application.OwnsApplication()) << platforms;
  }
}

// The application made for the host serves every run while its owner lives, keeps the host's
// locale, and goes with its owner; a second owner makes a fresh one (a library loaded again).
TEST_F(HostWithoutQt, OwnedApplicationServesRunsAndGoesWithItsOwner) {
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  CMainForm form;
  for (int owner = 0; owner < 2; ++owner) {
    ui::GuiApplication application;
    ASSERT_TRUE(application.Ensure()) << "owner " << owner;
    EXPECT_TRUE(application.OwnsApplication());
    QCoreApplication* const made = QCoreApplication::instance();
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(RunClosedByOperator(form), ui::kDialogCancel) << "owner " << owner;
      EXPECT_TRUE(application.Ensure());
      EXPECT_EQ(QCoreApplication::instance(), made) << "a later run made another application";
      EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), "C");
    }
  }
  EXPECT_EQ(m_camera.ObjectsCreated(), 4);
  EXPECT_EQ(m_camera.ObjectsAlive(), 0);
}

// The application made for the host dispatches with Qt's plain Unix dispatcher: the GLib one would
// attach to the default GLib main context, which a GLib or GTK host's own loop owns (a run from
// another thread then waits for ever). The host's variable is left as it was.
TEST_F(HostWithoutQt, OwnedApplicationDoesNotDispatchThroughGlib) {
  unsetenv("QT_NO_GLIB");
  ui::GuiApplication application;
  ASSERT_TRUE(application.Ensure());
  ASSERT_NE(QAbstractEventDispatcher::instance(), nullptr);
  const std::string dispatcher = QAbstractEventDispatcher::instance()->metaObject()->className();
  EXPECT_EQ(dispatcher.find("Glib"), std::string::npos) << dispatcher;
  EXPECT_EQ(std::getenv("QT_NO_GLIB"), nullptr);
  application.Release();
}

// A host's own widget application is used as it is and outlives the owner.
TEST_F(HostWithoutQt, HostApplicationIsUsedAndLeftAlone) {
  QApplication host(m_argc, m_argv);
  {
    ui::GuiApplication application;
    ASSERT_TRUE(application.Ensure());
    EXPECT_FALSE(application.OwnsApplication());
    CMainForm form;
    EXPECT_EQ(RunClosedByOperator(form), ui::kDialogCancel);
  }
  EXPECT_EQ(QCoreApplication::instance(), &host);
}

// A host whose application cannot show widgets gets a failed run, and keeps its application.
TEST_F(HostWithoutQt, CoreOnlyHostApplicationFailsTheRun) {
  QCoreApplication host(m_argc, m_argv);
  ui::GuiApplication application;
  EXPECT_FALSE(application.Ensure());
  CMainForm form;
  EXPECT_EQ(form.DoModal(), ui::kDialogFailed);
  EXPECT_TRUE(m_camera.Calls().empty());
  EXPECT_EQ(QCoreApplication::instance(), &host);
}

}  // namespace
}  // namespace velmora
