// SPDX-License-Identifier: Apache-2.0
// velmora-scan run as integrators run it: exit status, stderr and the file it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <opencv2/imgproc.hpp>

#include "build_tree_path.h"
#include "capture_test_support.h"
#include "claimed_size.h"
#include "param_name.h"
#include "test_images.h"

extern char** environ;

namespace velmora {
namespace {

using testing::ReadBytes;
using testing::TemporaryDirectory;

struct RunResult {
  int exitCode = -1;
  std::string errors;  // what the tool wrote on stderr
};

RunResult RunScan(const TemporaryDirectory& directory, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{testing::BuildTreePath(VELMORA_SCAN_TOOL).string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const std::string errorsPath = (directory.Path() / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t child = 0;
  RunResult result;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) {
      result.exitCode = WEXITSTATUS(status);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  const std::vector<uint8_t> errors = ReadBytes(errorsPath);
  result.errors.assign(errors.begin(), errors.end());
  std::filesystem::remove(errorsPath);
  return result;
}

struct ScanCase {
  const char* name;
  std::vector<std::string> arguments;  // "IN" and "OUT" stand for the input and output paths
  int exitCode;
  cv::Size saved;                 // empty when no output may appear
  cv::Size input = {1600, 1200};  // the input image's size
  const char* says = "";          // what stderr must contain
};

class ScanToolTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanToolTest, ExitsAndWritesAsExpected) {
  TemporaryDirectory directory;
  const std::string input = (directory.Path() / "in.png").string();
  const std::string output = (directory.Path() / "out.png").string();
  cv::Mat image(GetParam().input, CV_8UC3);
  cv::randu(image, 0, 256);
  ASSERT_TRUE(testing::OpenCvWrite(input, image));
  std::vector<std::string> arguments = GetParam().arguments;
  for (std::string& argument : arguments) {
    if (argument == "IN") {
      argument = input;
    } else if (argument == "OUT") {
      argument = output;
    }
  }
  const RunResult result = RunScan(directory, arguments);
  EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.errors;
  EXPECT_EQ(result.errors.empty(), GetParam().exitCode == 0) << result.errors;
  EXPECT_NE(result.errors.find(GetParam().says), std::string::npos) << result.errors;
  const cv::Mat saved = testing::OpenCvRead(output, cv::IMREAD_UNCHANGED);
  EXPECT_EQ(saved.size(), GetParam().saved);
  if (GetParam().saved == image.size()) {
    EXPECT_EQ(cv::norm(saved, image, cv::NORM_INF), 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanToolTest,
    ::testing::Values(
        ScanCase{"SecondaryIsTheDefault", {"IN", "OUT"}, 0, {1600, 1200}},
        ScanCase{"SecondarySavesAsItIs", {"--head", "secondary", "IN", "OUT"}, 0, {1600, 1200}},
        ScanCase{"MainCropsToTheBox",
                 {"--head", "main", "--box", "200,100,900,100,900,700,200,700", "--angle", "0",
                  "IN", "OUT"},
                 0,
                 {350, 300}},
        // Without --box the detector runs first; nothing is brighter than 255, so it finds no
        // document and the frame is only scaled.
        ScanCase{"MainWithoutBoxDetectsFirst",
                 {"--head", "main", "--threshold", "255", "IN", "OUT"},
                 0,
                 {800, 600}},
        // The box as the adaptive detector reports a quadrilateral, clockwise from the top-left:
        // warped upright, the longer of each pair of opposite sides long (halved, less the 2
        // pixels inset at each end).
        ScanCase{"MainAdaptiveWarpsTheBox",
                 {"--head", "main", "--method", "adaptive", "--box",
                  "420,180,1180,200,1350,1020,250,990", "IN", "OUT"},
                 0,
                 {546, 415}},
        // Noise holds no page: "no document", and the frame is only scaled.
        ScanCase{"MainAdaptiveWithoutBoxFindsNoPageInNoise",
                 {"--head", "main", "--method", "adaptive", "IN", "OUT"},
                 0,
                 {800, 600}},
        ScanCase{"MainClassicAsTheDefault",
                 {"--head", "main", "--method", "classic", "--box",
                  "200,100,900,100,900,700,200,700", "IN", "OUT"},
                 0,
                 {350, 300}},
        ScanCase{"UnknownMethod", {"--head", "main", "--method", "smart", "IN", "OUT"}, 2, {}},
        ScanCase{"MethodOnSecondary", {"--method", "adaptive", "IN", "OUT"}, 2, {}},
        ScanCase{
            "BoxOfSevenNumbers", {"--head", "main", "--box", "1,2,3,4,5,6,7", "IN", "OUT"}, 2, {}},
        ScanCase{"AngleNotANumber",
                 {"--head", "main", "--box", "1,2,3,4,5,6,7,8", "--angle", "x", "IN", "OUT"},
                 2,
                 {}},
        ScanCase{"BoxOnSecondary", {"--box", "1,2,3,4,5,6,7,8", "IN", "OUT"}, 2, {}},
        ScanCase{"UnknownHead",
                 {"--head", "third", "IN", "OUT"},
                 2,
                 {},
                 {1600, 1200},
                 "velmora-scan: --head third: expected main or secondary\nusage: velmora-scan"},
        // Resolution=full's cut: the box as the detector gave it, not halved.
        ScanCase{"MainFullResolutionKeepsTheFrameSize",
                 {"--head", "main", "--resolution", "full", "--box",
                  "200,100,900,100,900,700,200,700", "IN", "OUT"},
                 0,
                 {700, 600}},
        ScanCase{"ResolutionOtherWord",
                 {"--resolution", "half", "IN", "OUT"},
                 2,
                 {},
                 {1600, 1200},
                 "--resolution half: expected standard or full"},
        ScanCase{"QualityOutOfRange",
                 {"--quality", "101", "IN", "OUT"},
                 2,
                 {},
                 {1600, 1200},
                 "--quality 101: expected a whole number from 1 to 100"},
        // The main head's pipeline halves the box: another frame size would be cropped in the
        // wrong place, so it is refused (it used to be cropped silently).
        ScanCase{"MainRefusesAnotherFrameSize",
                 {"--head", "main", "--box", "200,100,900,100,900,700,200,700", "IN", "OUT"},
                 1,
                 {},
                 {1280, 960},
                 "main-head frame of 1600 x 1200 pixels, and"},
        ScanCase{"MainWithoutBoxRefusesAnotherFrameSize",
                 {"--head", "main", "IN", "OUT"},
                 1,
                 {},
                 {1600, 1199},
                 "has 1600 x 1199"},
        ScanCase{"SecondaryTakesAnySize", {"IN", "OUT"}, 0, {1280, 960}, {1280, 960}},
        ScanCase{"MissingOutput", {"IN"}, 2, {}},
        ScanCase{"UnreadableInput", {"/nonexistent/in.png", "OUT"}, 1, {}}),
    velmora::testing::ParamName());

// A small JPEG whose header claims 30000 x 30000 pixels is refused from its header, before anything
// is decoded (decoding it took 16 s and 5.3 GB).
TEST(ScanTool, RefusesAnInputWhoseHeaderClaimsTooManyPixels) {
  TemporaryDirectory directory;
  const std::string input = (directory.Path() / "bomb.jpg").string();
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(testing::OpenCvEncode(".jpg", cv::Mat(16, 16, CV_8UC3, cv::Scalar(9, 9, 9)), jpeg));
  ASSERT_TRUE(testing::ClaimJpegSize(jpeg, 30000, 30000));
  testing::WriteBytes(input, std::string(jpeg.begin(), jpeg.end()));
  const std::string output = (directory.Path() / "out.png").string();
  for (const char* head : {"main", "secondary"}) {
    const RunResult result = RunScan(directory, {"--head", head, input, output});
    EXPECT_EQ(result.exitCode, 1) << head;
    EXPECT_NE(result.errors.find("claims 30000 x 30000 pixels, more than the limit of 50000000"),
              std::string::npos)
        << result.errors;
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

// --quality reaches the JPEG encoder: a low quality makes a clearly smaller file of the same
// picture than a high one (it used to be fixed at 60).
TEST(ScanTool, QualityChangesTheJpeg) {
  TemporaryDirectory directory;
  const std::string input = (directory.Path() / "in.png").string();
  cv::Mat image(600, 800, CV_8UC3);
  cv::randu(image, 0, 256);
  ASSERT_TRUE(testing::OpenCvWrite(input, image));
  std::map<std::string, size_t> sizes;
  for (const char* quality : {"10", "95"}) {
    const std::string output = (directory.Path() / (std::string(quality) + ".jpg")).string();
    const RunResult result = RunScan(directory, {"--quality", quality, input, output});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    sizes[quality] = std::filesystem::file_size(output);
  }
  EXPECT_LT(sizes["10"] * 3, sizes["95"]);
}

TEST(ScanTool, ReportsAnOutputItCannotWrite) {
  TemporaryDirectory directory;
  const std::string input = (directory.Path() / "in.bmp").string();
  ASSERT_TRUE(testing::OpenCvWrite(input, cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3))));
  const std::string output = (directory.Path() / "missing" / "out.jpg").string();
  const RunResult result = RunScan(directory, {input, output});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.errors.find("could not write"), std::string::npos) << result.errors;
}

}  // namespace
}  // namespace velmora
