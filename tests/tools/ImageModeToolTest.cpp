#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/BootedPlatform.h"
#include "tests/support/ToolRunner.h"

namespace {

using orvik::test::Stderr;
using orvik::test::ToolRun;

ToolRun Tool(const std::string &args) { return orvik::test::RunTool(args, Stderr::Joined); }

TEST(ImageModeTool, LinkedOrImageNeedsAFileThatExistsAndNotBoth) {
  ToolRun both = Tool("boot --linked --image /nonexistent.efi");
  EXPECT_EQ(both.exitCode, 2) << both.out;
  ToolRun missing = Tool("boot --image /nonexistent.efi");
  EXPECT_EQ(missing.exitCode, 2) << missing.out;
  EXPECT_NE(missing.out.find("/nonexistent.efi: cannot be read: No such file or directory"), std::string::npos) << missing.out;
  ToolRun linked = Tool("boot --linked --json");
  ASSERT_EQ(linked.exitCode, 0) << linked.out;
  EXPECT_EQ(nlohmann::json::parse(linked.out)["driver"], "linked");
}

TEST(ImageModeTool, ARefusedImageFailsTheRunWithTheLoadersMessage) {
  std::string path = ::testing::TempDir() + "orvik-not-an-image.efi";
  std::ofstream(path) << "this is not a PE image, but it is long enough to hold a DOS header of 64 bytes";
  ToolRun r = Tool("run --image " + path);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(path + ": bad magic: no \"MZ\" DOS header"), std::string::npos) << r.out;
}

#if defined(ORVIK_EFI_IMAGE)
TEST(ImageModeTool, TheImageBuiltBesideTheToolIsTheDefault) {
  ToolRun r = Tool("boot --json");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(nlohmann::json::parse(r.out)["driver"], ORVIK_EFI_IMAGE);
}

TEST(ImageModeTool, RunReportOfTheImageIsTheLinkedRunsOnEveryPlatform) {
  for (const auto &name : orvik::test::AllPlatformNames()) {
    std::string platform = " --platform " ORVIK_SOURCE_DIR "/platforms/" + name + ".json";
    ToolRun linked = Tool("run --json --linked" + platform);
    ToolRun image = Tool("run --json --image " ORVIK_EFI_IMAGE + platform);
    EXPECT_EQ(linked.exitCode, 0) << name;
    EXPECT_EQ(image.exitCode, linked.exitCode) << name;
    EXPECT_EQ(image.out, linked.out) << name;
  }
  EXPECT_EQ(Tool("run --image " ORVIK_EFI_IMAGE).out, Tool("run --linked").out);
}

TEST(ImageModeTool, CodecOfTheImageRoundTripsWithTheLinkedOne) {
  std::string in = ::testing::TempDir() + "orvik-codec-in.bin";
  std::string packed = ::testing::TempDir() + "orvik-codec-packed.bin";
  std::string linked = ::testing::TempDir() + "orvik-codec-linked.bin";
  std::string out = ::testing::TempDir() + "orvik-codec-out.bin";
  {
    std::ofstream f(in, std::ios::binary);
    for (int i = 0; i < 20000; i++) f << "row " << i % 97 << " column " << i % 13 << "\n";
  }
  ASSERT_EQ(Tool("compress " + in + " " + packed).exitCode, 0);
  ASSERT_EQ(Tool("--linked compress " + in + " " + linked).exitCode, 0);
  auto read = [](const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read(packed), read(linked));
  ASSERT_EQ(Tool("decompress " + packed + " " + out).exitCode, 0);
  EXPECT_EQ(read(out), read(in));
}
#endif

}  // namespace
