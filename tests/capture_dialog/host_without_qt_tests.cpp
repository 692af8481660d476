// DoModal in a host that has no Qt application: the run makes one on the calling thread, keeps the
// host's process locale, and later runs reuse the application. A process of its own, so that no
// other test has made the application first. A host without a display that answers gets a failed
// run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <clocale>
#include <cstdlib>
#include <string>

#include "capture_dialog/main_form.h"
#include "capture_dialog/settings_file.h"
#include "dialog_driver.h"
#include "scripted_camera.h"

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

TEST(HostWithoutQt, FailsWithoutDisplayThenMakesTheApplicationAndKeepsTheLocale) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  SetSettingsDirectoryForTesting(u"/nonexistent");
  testing::ScriptedCamera camera;
  camera.SetDeviceNames({u"USB Camera (VID_2E53&PID_7D20)"});
  CMainForm form;
  // Without a platform that can start, Qt would abort the host: the run fails instead, before
  // anything of the camera is touched. No X server answers display 4093.
  struct NoDisplayCase {
    const char* platform;  // QT_QPA_PLATFORM; null: unset
    const char* display;   // DISPLAY; null: unset
    const char* wayland;   // WAYLAND_DISPLAY; null: unset
    const char* session;   // XDG_SESSION_TYPE; null: unset
  };
  const NoDisplayCase noDisplayCases[] = {
      {nullptr, nullptr, nullptr, nullptr},           // no platform chosen and no display
      {nullptr, ":4093", nullptr, nullptr},           // a display that does not answer
      {nullptr, nullptr, "wayland-0", nullptr},       // a compositor, but no Wayland session
      {"xcb", nullptr, nullptr, nullptr},             // the X platform chosen without a display
      {"xcb:nomitshm;", ":4093", nullptr, nullptr},   // or with one that does not answer
      {"nosuchplatform", nullptr, nullptr, nullptr},  // a platform whose plugin is not installed
      {"nosuchplatform;xcb", ":4093", nullptr, nullptr},
  };
  const std::string platform = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
  const auto set = [](const char* variable, const char* value) {
    if (value != nullptr) {
      setenv(variable, value, 1);
    } else {
      unsetenv(variable);
    }
  };
  for (const NoDisplayCase& environment : noDisplayCases) {
    set("QT_QPA_PLATFORM", environment.platform);
    set("DISPLAY", environment.display);
    set("WAYLAND_DISPLAY", environment.wayland);
    set("XDG_SESSION_TYPE", environment.session);
    const std::string label =
        std::string("QT_QPA_PLATFORM=") +
        (environment.platform ? environment.platform : "(unset)") +
        " DISPLAY=" + (environment.display ? environment.display : "(unset)") +
        " WAYLAND_DISPLAY=" + (environment.wayland ? environment.wayland : "(unset)");
    EXPECT_EQ(form.DoModal(), ui::kDialogFailed) << label;
    EXPECT_EQ(QCoreApplication::instance(), nullptr) << label;
  }
  EXPECT_TRUE(camera.Calls().empty());
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
  setenv("QT_QPA_PLATFORM", platform.empty() ? "offscreen" : platform.c_str(), 1);

  for (int run = 0; run < 2; ++run) {
    testing::RunScript script;
    script.Do([] { testing::CloseBox(); });
    ArmingBackend backend(camera, script);
    EXPECT_EQ(form.DoModal(), ui::kDialogCancel) << "run " << run;
    EXPECT_TRUE(script.Finished()) << "run " << run;
    EXPECT_NE(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), "C");
  }
  EXPECT_EQ(camera.ObjectsCreated(), 2);
  EXPECT_EQ(camera.ObjectsAlive(), 0);
  SetSettingsDirectoryForTesting(std::nullopt);
}

}  // namespace
}  // namespace velmora
