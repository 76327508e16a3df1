#include <gtest/gtest.h>

#include "tests/support/ToolRunner.h"

namespace test = orvik::test;

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {


using CodecToolResult = test::ToolRun;

CodecToolResult RunCodecTool(const std::string &Arguments) {
  return test::RunTool(Arguments, test::Stderr::Joined);
}

std::string ReadAll(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(CmdCodec, CompressThenDecompressGivesTheFileBack) {
  std::string Dir = ::testing::TempDir();
  std::string Plain = Dir + "codec-plain.bin", Packed = Dir + "codec-packed.z",
              Back = Dir + "codec-back.bin";
  std::string Data;
  for (int I = 0; I < 20000; I++) Data += static_cast<char>(I % 7 == 0 ? I % 251 : 0);
  std::ofstream(Plain, std::ios::binary) << Data;

  CodecToolResult C = RunCodecTool("compress --stats " + Plain + " " + Packed);
  ASSERT_EQ(C.exitCode, 0) << C.out;
  EXPECT_NE(C.out.find("compress: 20000 -> "), std::string::npos) << C.out;
  EXPECT_LT(ReadAll(Packed).size(), Data.size());

  CodecToolResult D = RunCodecTool("decompress --version 1 --stats --json " + Packed + " " + Back);
  ASSERT_EQ(D.exitCode, 0) << D.out;
  EXPECT_NE(D.out.find("\"outputBytes\":20000"), std::string::npos) << D.out;
  EXPECT_EQ(ReadAll(Back), Data);
}

TEST(CmdCodec, FailuresAndBadUsage) {
  std::string Dir = ::testing::TempDir();
  std::string Corrupt = Dir + "codec-corrupt.z";
  // Header of 4 coded bytes: an extra set of lengths 2 and 4 does not fill its code space.
  std::ofstream(Corrupt, std::ios::binary)
      << std::string("\x04\0\0\0\x04\0\0\0\x00\x01\x12\x80", 12);
  std::string Short = Dir + "codec-short.z";
  std::ofstream(Short, std::ios::binary) << std::string("\x09\0\0\0\x01\0\0", 7);
  struct Case {
    std::string args;
    int status;
    std::string says;
  } Cases[] = {
      {"decompress " + Corrupt + " " + Dir + "out", 1, "EFI_INVALID_PARAMETER"},
      {"decompress " + Short + " " + Dir + "out", 1, "EFI_INVALID_PARAMETER"},
      // --version after decompress is the stream version, as before --stream-version had its name.
      {"decompress --version 3 " + Corrupt + " " + Dir + "out", 2, "--stream-version: 3 is out of range (1..2)"},
      {"decompress --stream-version 3 " + Corrupt + " " + Dir + "out", 2, "--stream-version: 3 is out of range (1..2)"},
      {"compress /nonexistent/in " + Dir + "out", 2, "/nonexistent/in: cannot be read"},
  };
  for (const Case &C : Cases) {
    CodecToolResult R = RunCodecTool(C.args);
    EXPECT_EQ(R.exitCode, C.status) << C.args << "\n" << R.out;
    EXPECT_NE(R.out.find(C.says), std::string::npos) << C.args << "\n" << R.out;
  }
}
