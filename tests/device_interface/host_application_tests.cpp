// SPDX-License-Identifier: Apache-2.0
// photograph() in hosts that have a Qt application of their own, loading the library with dlopen:
// a widget application is used as it is (the dialog runs in it) and outlives the library; a
// core-only one cannot show the dialog, so the call returns 0 at once.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <cstdint>
#include <filesystem>
#include <string>

#include "automated_operator.h"
#include "build_tree_path.h"
#include "loaded_library.h"
#include "temporary_directory.h"

namespace {

namespace fs = std::filesystem;
using Photograph = int32_t (*)(const char* path, int32_t reserved);

// Loads the library, takes one photograph with the operator armed, unloads the library.
velmora::tools::OperatorReport PhotographOnce(const std::string& path) {
  velmora::testing::LoadedLibrary library(velmora::testing::BuildTreePath(VELMORA_LIBRARY_PATH));
  EXPECT_TRUE(library.Loaded()) << dlerror();
  const auto photograph = library.FunctionNamed<Photograph>("photograph");
  if (photograph == nullptr) {
    return {};
  }
  velmora::tools::OperatorPlan plan;
  plan.timeoutMs = 30000;
  velmora::tools::ArmAutomatedOperator(plan);
  EXPECT_EQ(photograph(path.c_str(), 0), 0);
  library.Unload();
  return velmora::tools::LastOperatorReport();
}

class HostApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELMORA_CAMERA", "simulated", 1);
    ASSERT_FALSE(m_dir.Path().empty());
  }

  velmora::testing::TemporaryDirectory m_dir;
  int m_argc = 1;
  char m_name[8] = "host";
  char* m_argv[2] = {m_name, nullptr};
};

TEST_F(HostApplicationTest, WidgetApplicationIsUsedAndOutlivesTheLibrary) {
  QApplication host(m_argc, m_argv);
  for (int load = 0; load < 2; ++load) {
    const std::string path = (m_dir.Path() / ("page" + std::to_string(load) + ".png")).string();
    const velmora::tools::OperatorReport report = PhotographOnce(path);
    EXPECT_EQ(report.outcome, velmora::tools::OperatorOutcome::kShutter) << "load " << load;
    EXPECT_FALSE(QImage(QString::fromStdString(path)).isNull()) << "load " << load;
    // Fault caught: the library deleting, or replacing, the host's application at unload.
    EXPECT_EQ(QCoreApplication::instance(), &host) << "load " << load;
  }
}

TEST_F(HostApplicationTest, CoreOnlyApplicationGetsNoDialog) {
  QCoreApplication host(m_argc, m_argv);
  const std::string path = (m_dir.Path() / "page.png").string();
  QElapsedTimer timer;
  timer.start();
  const velmora::tools::OperatorReport report = PhotographOnce(path);
  EXPECT_LT(timer.elapsed(), 10000);
  EXPECT_FALSE(report.dialogSeen);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(QCoreApplication::instance(), &host);
}

}  // namespace
