// SPDX-License-Identifier: Apache-2.0
// velmora-detect as integrators run it: JSON lines, options, exits and the annotated image.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "build_tree_path.h"
#include "claimed_size.h"
#include "param_name.h"
#include "reference_detection.h"
#include "test_images.h"

namespace velmora {
namespace {

struct ToolRun {
  int exitCode = -1;
  std::vector<std::string> lines;  // stdout
};

ToolRun RunTool(const std::string& arguments) {
  ToolRun run;
  const std::string command =
      testing::BuildTreePath(VELMORA_DETECT_TOOL).string() + " " + arguments + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return run;
  }
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
    }
    run.lines.push_back(line);
  }
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class DetectToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-detect-XXXXXX");
    s_directory = ::mkdtemp(pattern.data());
    testing::DocumentScene scene;
    scene.degrees = 7.0f;
    testing::OpenCvWrite((s_directory / "document.png").string(),
                         testing::MakeDocumentFrame(scene));
    testing::OpenCvWrite((s_directory / "dark.png").string(),
                         cv::Mat(300, 400, CV_8UC3, cv::Scalar::all(10)));
    // A few hundred bytes whose header claims 30000 x 30000 pixels.
    std::vector<uint8_t> bomb;
    testing::OpenCvEncode(".jpg", cv::Mat(16, 16, CV_8UC3, cv::Scalar::all(200)), bomb);
    testing::ClaimJpegSize(bomb, 30000, 30000);
    std::ofstream((s_directory / "bomb.jpg").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bomb.data()),
               static_cast<std::streamsize>(bomb.size()));
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    std::filesystem::remove_all(s_directory, ignored);
  }
  static std::string File(const std::string& name) { return (s_directory / name).string(); }

  static std::filesystem::path s_directory;
};

std::filesystem::path DetectToolTest::s_directory;

// The fields of one output line, which must have exactly the documented shape:
// {"image": "...", "points": n, "found": true|false, "corners": [...], "angle": a}
struct JsonLine {
  std::string image;
  std::string points;
  std::string found;
  std::string corners;
  std::string angle;
};

bool ParseLine(const std::string& line, JsonLine& out) {
  const char* const keys[] = {"{\"image\": \"",   "\", \"points\": ", ", \"found\": ",
                              ", \"corners\": [", "], \"angle\": ",   "}"};
  std::string* const fields[] = {&out.image, &out.points, &out.found, &out.corners, &out.angle};
  size_t at = 0;
  for (size_t k = 0; k < 6; ++k) {
    const std::string key = keys[k];
    const size_t found = line.find(key, at);
    if ((k == 0 && found != 0) || found == std::string::npos) {
      return false;
    }
    if (k > 0) {
      *fields[k - 1] = line.substr(at, found - at);
    }
    at = found + key.size();
  }
  return at == line.size() && (out.found == "true" || out.found == "false");
}

TEST_F(DetectToolTest, PrintsOneJsonLinePerImage) {
  const ToolRun run = RunTool(File("document.png") + " " + File("dark.png"));
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.lines.size(), 2u);
  JsonLine line;
  ASSERT_TRUE(ParseLine(run.lines[0], line)) << run.lines[0];
  EXPECT_EQ(line.image, File("document.png"));
  EXPECT_GT(std::stoi(line.points), 10);
  EXPECT_EQ(line.found, "true");
  const float angle = std::stof(line.angle);
  EXPECT_GE(angle, -90.0f);
  EXPECT_LT(angle, 0.0f);
  ASSERT_TRUE(ParseLine(run.lines[1], line)) << run.lines[1];
  EXPECT_EQ(line.points, "0");
  EXPECT_EQ(line.found, "false");
  EXPECT_EQ(line.corners, "0, 0, 0, 0, 0, 0, 0, 0");
  EXPECT_EQ(line.angle, "0");
}

// Under --method adaptive the line keeps its shape: the page of the document image is found, as
// a quadrilateral clockwise from its top-left corner, and the dark image holds none.
TEST_F(DetectToolTest, AdaptiveMethodPrintsTheSameLine) {
  const ToolRun run = RunTool("--method adaptive " + File("document.png") + " " + File("dark.png"));
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.lines.size(), 2u);
  JsonLine line;
  ASSERT_TRUE(ParseLine(run.lines[0], line)) << run.lines[0];
  EXPECT_EQ(line.found, "true");
  float corners[8] = {};
  ASSERT_EQ(
      std::sscanf(line.corners.c_str(), "%f, %f, %f, %f, %f, %f, %f, %f", &corners[0], &corners[1],
                  &corners[2], &corners[3], &corners[4], &corners[5], &corners[6], &corners[7]),
      8)
      << line.corners;
  // Clockwise on the screen: the first corner is the top-left one, the second lies to its right.
  EXPECT_LT(corners[0] + corners[1], corners[4] + corners[5]);
  EXPECT_GT(corners[2], corners[0]);
  ASSERT_TRUE(ParseLine(run.lines[1], line)) << run.lines[1];
  EXPECT_EQ(line.found, "false");
  EXPECT_EQ(line.corners, "0, 0, 0, 0, 0, 0, 0, 0");
}

struct OptionCase {
  const char* name;
  const char* options;
  bool found;
};

// The paper is grey level 210; margins above 0.5 leave no samples.
const OptionCase kOptionCases[] = {
    {"Defaults", "", true},
    {"ThresholdBelowThePaper", "--threshold 200", true},
    {"ThresholdAboveThePaper", "--threshold 210", false},
    {"MarginsTooWide", "--xoff 0.6 --yoff 0.6", false},
    {"NegativeMarginsCountAsZero", "--xoff -1 --yoff -0.5", true},
};

class DetectToolOptionTest : public DetectToolTest,
                             public ::testing::WithParamInterface<OptionCase> {};

TEST_P(DetectToolOptionTest, SettingsReachTheDetector) {
  const ToolRun run = RunTool(std::string(GetParam().options) + " " + File("document.png"));
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  JsonLine line;
  ASSERT_TRUE(ParseLine(run.lines[0], line)) << run.lines[0];
  EXPECT_EQ(line.found, GetParam().found ? "true" : "false");
}

INSTANTIATE_TEST_SUITE_P(Cases, DetectToolOptionTest, ::testing::ValuesIn(kOptionCases),
                         velmora::testing::ParamName());

struct ExitCase {
  const char* name;
  const char* arguments;  // "{doc}" and "{bomb}" stand for the document image and a bomb
  int exitCode;
  size_t lines;
};

const ExitCase kExitCases[] = {
    {"UnreadableImageIsSkipped", "/nonexistent.png {doc}", 1, 1},
    // Refused from its header, before anything is decoded.
    {"ImageClaimingTooManyPixelsIsSkipped", "{bomb} {doc}", 1, 1},
    {"NoImage", "--threshold 80", 2, 0},
    {"UnknownOption", "--size 3 {doc}", 2, 0},
    {"ThresholdNotANumber", "--threshold high {doc}", 2, 0},
    {"MissingValue", "{doc} --xoff", 2, 0},
    {"FractionNotFinite", "--yoff nan {doc}", 2, 0},
    {"UnknownMethod", "--method smart {doc}", 2, 0},
    {"MethodWithoutValue", "{doc} --method", 2, 0},
};

class DetectToolExitTest : public DetectToolTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(DetectToolExitTest, ExitsWithTheDocumentedCode) {
  std::string arguments = GetParam().arguments;
  if (const size_t at = arguments.find("{doc}"); at != std::string::npos) {
    arguments.replace(at, 5, File("document.png"));
  }
  if (const size_t at = arguments.find("{bomb}"); at != std::string::npos) {
    arguments.replace(at, 6, File("bomb.jpg"));
  }
  const ToolRun run = RunTool(arguments);
  EXPECT_EQ(run.exitCode, GetParam().exitCode);
  EXPECT_EQ(run.lines.size(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, DetectToolExitTest, ::testing::ValuesIn(kExitCases),
                         velmora::testing::ParamName());

// The box is drawn in the preview's colour along the reported edges.
TEST_F(DetectToolTest, AnnotateDrawsTheBox) {
  const std::string out = File("annotated.png");
  const ToolRun run = RunTool("--annotate " + out + " " + File("document.png"));
  ASSERT_EQ(run.exitCode, 0);
  const cv::Mat image = testing::OpenCvRead(out, cv::IMREAD_COLOR);
  ASSERT_FALSE(image.empty());
  int cyan = 0;
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      cyan += image.at<cv::Vec3b>(y, x) == cv::Vec3b(224, 224, 41) ? 1 : 0;
    }
  }
  // Two pixels wide around a box of 1000 x 700.
  EXPECT_GT(cyan, 2 * 3000);
}

#ifdef VELMORA_SCAN_TOOL
int RunScan(const std::string& arguments) {
  const std::string command =
      testing::BuildTreePath(VELMORA_SCAN_TOOL).string() + " " + arguments + " 2>/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// velmora-scan on the main head without --box detects the document on INPUT first, then saves it
// upright and cropped: the 1000 x 700 document, halved.
TEST_F(DetectToolTest, ScanOnTheMainHeadDetectsWithoutABox) {
  const std::string out = File("scanned.png");
  ASSERT_EQ(RunScan("--head main " + File("document.png") + " " + out), 0);
  const cv::Mat saved = testing::OpenCvRead(out, cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(saved.empty());
  EXPECT_NEAR(saved.cols, 500, 25);
  EXPECT_NEAR(saved.rows, 350, 25);
  EXPECT_GT(cv::mean(saved)[0], 180.0);  // paper, no desk
  EXPECT_EQ(RunScan("--head main --threshold 80 --xoff 0.02 " + File("document.png") + " " + out),
            0);
  // Detection settings make no sense with a given box or on the secondary head.
  EXPECT_EQ(RunScan("--head main --box 1,2,3,4,5,6,7,8 --threshold 80 " + File("document.png") +
                    " " + out),
            2);
  EXPECT_EQ(RunScan("--xoff 0.1 " + File("document.png") + " " + out), 2);
}
#endif

}  // namespace
}  // namespace velmora
