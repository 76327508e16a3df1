/*
 * Runs the tool through RunTool and holds the driver linked into it against the same driver loaded
 * as a PE image. The first tests cover choosing a driver and refusing a file that is no image. The
 * rest are built only when ORVIK_EFI_IMAGE is defined: they expect equal reports and equal
 * compressed bytes from both drivers, then patch the entry point in a copy of the image to see how
 * a fault and an endless loop are reported.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/BootedPlatform.h"
#include "tests/support/ToolRunner.h"

namespace {

using orvik::test::Stderr;
using orvik::test::ScratchPath;
using orvik::test::ToolRun;

// Standard error is joined into the output so that messages can be searched for; a test that
// parses the output as JSON therefore also fails on a stray message.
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
  std::string path = ScratchPath("not-an-image.efi");
  // The text is 78 bytes, more than the 64 of a DOS header, so the file is refused for its magic
  // and not for being short.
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
  std::string in = ScratchPath("codec-in.bin");
  std::string packed = ScratchPath("codec-packed.bin");
  std::string linked = ScratchPath("codec-linked.bin");
  std::string out = ScratchPath("codec-out.bin");
  {
    std::ofstream f(in, std::ios::binary);
    // 97 and 13 share no factor, so the rows repeat only after 97 x 13 = 1261 lines: 20000 lines
    // hold the same block more than 15 times.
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

// Copies the bytes because a header field may sit at an unaligned offset. The result is in host
// byte order, which matches PE fields on a little-endian host; at + 4 must lie within the buffer.
uint32_t Read32(const std::vector<char> &b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, &b[at], 4);
  return v;
}

struct PatchedImage {
  std::string path;
  uint32_t entry = 0;  // the entry point's RVA, where the code was put
};

// A copy of the built image (and its link map beside it, as NAME.map) whose entry point starts
// with Code.
PatchedImage ImageWithEntryCode(const std::string &name, std::initializer_list<uint8_t> code) {
  std::ifstream in(ORVIK_EFI_IMAGE, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const uint32_t pe = Read32(b, 0x3C);
  // The section count and the optional header's size are 16-bit fields: the cast keeps the low
  // half of the 32 bits read.
  const uint16_t sections = uint16_t(Read32(b, pe + 6));
  const uint16_t optional = uint16_t(Read32(b, pe + 20));
  PatchedImage out{::testing::TempDir() + "orvik-" + name + ".efi", Read32(b, pe + 24 + 16)};
  for (uint16_t i = 0; i < sections; i++) {
    const size_t header = pe + 24 + optional + 40u * i;
    const uint32_t rva = Read32(b, header + 12), raw = Read32(b, header + 16), file = Read32(b, header + 20);
    // Only the section whose file data covers the entry point is patched. With rva 0x1000, raw
    // 0x800, file 0x400 and entry 0x1234, the code goes to file offset 0x400 + 0x1234 - 0x1000 =
    // 0x634.
    if (out.entry < rva || out.entry >= rva + raw) continue;
    std::copy(code.begin(), code.end(), b.begin() + (file + out.entry - rva));
  }
  std::ofstream(out.path, std::ios::binary).write(b.data(), std::streamsize(b.size()));
  std::filesystem::copy_file(std::filesystem::path(ORVIK_EFI_IMAGE).replace_extension(".map"),
                             std::filesystem::path(out.path).replace_extension(".map"),
                             std::filesystem::copy_options::overwrite_existing);
  return out;
}

std::string Offset(uint32_t rva) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", rva);
  return text;
}

// An int3 ends the run as every other fault in the image does, where it stands.
TEST(ImageModeTool, ABreakpointInTheImageIsAnImageFaultWithItsOffsetAndSymbol) {
  const PatchedImage image = ImageWithEntryCode("int3", {0xCC});
  ToolRun r = Tool("boot --image " + image.path);
  EXPECT_EQ(r.exitCode, 70) << r.out;
  // The processor stops with its instruction pointer one byte past an int3, yet the message must
  // give the address of the int3 itself, which is the entry point.
  EXPECT_NE(r.out.find("faulted (SIGTRAP) at image offset " + Offset(image.entry) + " (_ModuleEntryPoint"),
            std::string::npos)
      << r.out;
}

// An image that never returns is ended by the watchdog, with where it was.
TEST(ImageModeTool, AnImageThatNeverReturnsIsEndedByTheTimeout) {
  // EB FE is a two-byte jump back by two, to itself, so the reported offset stays exactly the
  // entry point whenever the timeout strikes.
  const PatchedImage image = ImageWithEntryCode("spin", {0xEB, 0xFE});
  ToolRun r = Tool("--timeout 1 boot --image " + image.path);
  EXPECT_EQ(r.exitCode, 70) << r.out;
  EXPECT_NE(r.out.find("the driver did not return within 1 s (--timeout); it was running the driver image " +
                       image.path + " at image offset " + Offset(image.entry) + " (_ModuleEntryPoint"),
            std::string::npos)
      << r.out;
  // One past the upper bound is a bad argument, status 2, and not the 70 of a driver that was
  // ended.
  ToolRun tooLong = Tool("--timeout 86401 boot");
  EXPECT_EQ(tooLong.exitCode, 2);
  EXPECT_NE(tooLong.out.find("--timeout: 86401 is out of range (0..86400)"), std::string::npos) << tooLong.out;
}
#endif

}  // namespace
