// `orvik-ras s3` as a firmware engineer runs it: the variable store kept in a file across runs.
#include <gtest/gtest.h>

#include "tests/support/ToolRunner.h"

namespace test = orvik::test;
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace {


using test::ToolRun;

ToolRun RunTool(const std::string &Arguments) {
  return test::RunTool(Arguments, test::Stderr::Dropped);
}

TEST(CmdS3Test, StoreLivesInTheFileAcrossRuns) {
  const std::string Stem = (std::filesystem::temp_directory_path() / ("orvik-cmd-s3-" + std::to_string(::getpid()))).string();
  const std::string Nvram = Stem + ".nvram", Platform = Stem + ".json";
  std::filesystem::remove(Nvram);
  // The second run's platform would cut the configuration into 3 chunks: seeing 9 proves the
  // store came from the file.
  ToolRun Dump = RunTool("platform dump");
  ASSERT_EQ(Dump.exitCode, 0);
  nlohmann::json PlatformFile = nlohmann::json::parse(Dump.out);
  PlatformFile["memoryConfig"]["chunkSize"] = 50000;
  {
    FILE *Out = fopen(Platform.c_str(), "w");
    ASSERT_NE(Out, nullptr);
    fputs(PlatformFile.dump().c_str(), Out);
    fclose(Out);
  }
  for (const std::string &Extra : {std::string(), " --platform " + Platform}) {
    ToolRun Result = RunTool("s3 --json --nvram " + Nvram + Extra);
    ASSERT_EQ(Result.exitCode, 0) << Result.out;
    const nlohmann::json J = nlohmann::json::parse(Result.out);
    EXPECT_EQ(J["sleepStatus"], "EFI_SUCCESS");
    EXPECT_EQ(J["before"]["chunks"].size(), 9u) << Extra;
    EXPECT_EQ(J["before"]["chunks"][0]["name"], "MemoryConfig0");
    EXPECT_EQ(J["before"]["chunks"][8]["uncompressedSize"], 5754);
    EXPECT_EQ(J["chunksWritten"], 9);
    EXPECT_TRUE(J["crc"]["valid"].get<bool>());
    EXPECT_EQ(J["crc"]["stored"], J["crc"]["recomputed"]);
    EXPECT_TRUE(J["nextBoot"]["crcValid"].get<bool>());
    EXPECT_TRUE(std::filesystem::exists(Nvram));
  }
  std::filesystem::remove(Nvram);
  std::filesystem::remove(Platform);
}

TEST(CmdS3Test, ReadableReportNamesChunksAndCrc) {
  ToolRun Result = RunTool("s3");
  ASSERT_EQ(Result.exitCode, 0);
  EXPECT_NE(Result.out.find("MemoryConfig8  stored"), std::string::npos) << Result.out;
  EXPECT_NE(Result.out.find("CRC: stored 0x"), std::string::npos);
  EXPECT_NE(Result.out.find("next boot: entry EFI_SUCCESS, configuration read back EFI_SUCCESS, CRC valid"),
            std::string::npos);
}

}  // namespace
