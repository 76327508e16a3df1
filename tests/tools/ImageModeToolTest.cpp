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

ToolRun Tool(const std::string &Args) { return orvik::test::RunTool(Args, Stderr::Joined); }

TEST(ImageModeTool, LinkedOrImageNeedsAFileThatExistsAndNotBoth) {
  ToolRun Both = Tool("boot --linked --image /nonexistent.efi");
  EXPECT_EQ(Both.exitCode, 2) << Both.out;
  ToolRun Missing = Tool("boot --image /nonexistent.efi");
  EXPECT_EQ(Missing.exitCode, 2) << Missing.out;
  EXPECT_NE(Missing.out.find("/nonexistent.efi: no such image"), std::string::npos) << Missing.out;
  ToolRun Linked = Tool("boot --linked --json");
  ASSERT_EQ(Linked.exitCode, 0) << Linked.out;
  EXPECT_EQ(nlohmann::json::parse(Linked.out)["driver"], "linked");
}

TEST(ImageModeTool, ARefusedImageFailsTheRunWithTheLoadersMessage) {
  std::string Path = ::testing::TempDir() + "orvik-not-an-image.efi";
  std::ofstream(Path) << "this is not a PE image, but it is long enough to hold a DOS header of 64 bytes";
  ToolRun R = Tool("run --image " + Path);
  EXPECT_EQ(R.exitCode, 1) << R.out;
  EXPECT_NE(R.out.find(Path + ": bad magic: no \"MZ\" DOS header"), std::string::npos) << R.out;
}

#if defined(ORVIK_EFI_IMAGE)
TEST(ImageModeTool, TheImageBuiltBesideTheToolIsTheDefault) {
  ToolRun R = Tool("boot --json");
  ASSERT_EQ(R.exitCode, 0) << R.out;
  EXPECT_EQ(nlohmann::json::parse(R.out)["driver"], ORVIK_EFI_IMAGE);
}

TEST(ImageModeTool, RunReportOfTheImageIsTheLinkedRunsOnEveryPlatform) {
  for (const auto &Name : orvik::test::AllPlatformNames()) {
    std::string Platform = " --platform " ORVIK_SOURCE_DIR "/platforms/" + Name + ".json";
    ToolRun Linked = Tool("run --json --linked" + Platform);
    ToolRun Image = Tool("run --json --image " ORVIK_EFI_IMAGE + Platform);
    EXPECT_EQ(Linked.exitCode, 0) << Name;
    EXPECT_EQ(Image.exitCode, Linked.exitCode) << Name;
    EXPECT_EQ(Image.out, Linked.out) << Name;
  }
  EXPECT_EQ(Tool("run --image " ORVIK_EFI_IMAGE).out, Tool("run --linked").out);
}

TEST(ImageModeTool, CodecOfTheImageRoundTripsWithTheLinkedOne) {
  std::string In = ::testing::TempDir() + "orvik-codec-in.bin";
  std::string Packed = ::testing::TempDir() + "orvik-codec-packed.bin";
  std::string Linked = ::testing::TempDir() + "orvik-codec-linked.bin";
  std::string Out = ::testing::TempDir() + "orvik-codec-out.bin";
  {
    std::ofstream F(In, std::ios::binary);
    for (int I = 0; I < 20000; I++) F << "row " << I % 97 << " column " << I % 13 << "\n";
  }
  ASSERT_EQ(Tool("compress " + In + " " + Packed).exitCode, 0);
  ASSERT_EQ(Tool("--linked compress " + In + " " + Linked).exitCode, 0);
  auto Read = [](const std::string &P) {
    std::ifstream F(P, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(Read(Packed), Read(Linked));
  ASSERT_EQ(Tool("decompress " + Packed + " " + Out).exitCode, 0);
  EXPECT_EQ(Read(Out), Read(In));
}
#endif

}  // namespace
