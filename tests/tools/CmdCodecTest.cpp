/*
 * Drives the tool's compress and decompress commands the way a shell user would and judges them by
 * exit status, printed text and the files they write. The first test packs a generated file and
 * unpacks it again, so the second command works on the first one's output. The second test walks a
 * table of failing command lines, where 1 means the operation failed and 2 means an argument or
 * input file was refused.
 */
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

// Stderr is joined to the output, so one search of the text finds statistics and error messages
// alike.
CodecToolResult RunCodecTool(const std::string &arguments) { return test::RunTool(arguments, test::Stderr::Joined); }

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(CmdCodec, CompressThenDecompressGivesTheFileBack) {
  std::string dir = ::testing::TempDir();
  std::string plain = dir + "codec-plain.bin", packed = dir + "codec-packed.z", back = dir + "codec-back.bin";
  std::string data;
  // Six of seven bytes are zero, which leaves the data easy to shrink. The rest run through
  // 0..250: i = 7 gives 7, i = 252 gives 252 % 251 = 1.
  for (int i = 0; i < 20000; i++) data += static_cast<char>(i % 7 == 0 ? i % 251 : 0);
  std::ofstream(plain, std::ios::binary) << data;

  CodecToolResult c = RunCodecTool("compress --stats " + plain + " " + packed);
  ASSERT_EQ(c.exitCode, 0) << c.out;
  EXPECT_NE(c.out.find("compress: 20000 -> "), std::string::npos) << c.out;
  EXPECT_NE(c.out.find(" MiB/s ("), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("ms), peak memory "), std::string::npos) << c.out;
  EXPECT_LT(ReadAll(packed).size(), data.size());

  CodecToolResult d = RunCodecTool("decompress --version 1 --stats --json " + packed + " " + back);
  ASSERT_EQ(d.exitCode, 0) << d.out;
  EXPECT_NE(d.out.find("\"outputBytes\":20000"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("\"peakMemoryBytes\":"), std::string::npos) << d.out;
  EXPECT_EQ(ReadAll(back), data);
}

TEST(CmdCodec, CorruptStreamsExitOneAndBadArgumentsExitTwo) {
  std::string dir = ::testing::TempDir();
  std::string corrupt = dir + "codec-corrupt.z";
  // Header of 4 coded bytes: an extra set of lengths 2 and 4 does not fill its code space.
  std::ofstream(corrupt, std::ios::binary) << std::string("\x04\0\0\0\x04\0\0\0\x00\x01\x12\x80", 12);
  std::string truncated = dir + "codec-short.z";
  // The length 7 is passed because the literal holds zero bytes, at which a plain C string would
  // end. Seven bytes stop one short of the two 4-byte size fields.
  std::ofstream(truncated, std::ios::binary) << std::string("\x09\0\0\0\x01\0\0", 7);
  struct Case {
    std::string args;
    int status;
    std::string says;
  } cases[] = {
      {"decompress " + corrupt + " " + dir + "out", 1, "EFI_INVALID_PARAMETER"},
      {"decompress " + truncated + " " + dir + "out", 1, "EFI_INVALID_PARAMETER"},
      // --version after decompress is the stream version, as before --stream-version had its name.
      {"decompress --version 3 " + corrupt + " " + dir + "out", 2, "--stream-version: 3 is out of range (1..2)"},
      {"decompress --stream-version 3 " + corrupt + " " + dir + "out", 2, "--stream-version: 3 is out of range (1..2)"},
      {"compress /nonexistent/in " + dir + "out", 2, "/nonexistent/in: cannot be read"},
  };
  for (const Case &c : cases) {
    CodecToolResult r = RunCodecTool(c.args);
    EXPECT_EQ(r.exitCode, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
}
