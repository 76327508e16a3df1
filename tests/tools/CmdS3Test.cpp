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

// Standard error is dropped so that the output can be parsed as JSON whole.
ToolRun RunTool(const std::string &arguments) { return test::RunTool(arguments, test::Stderr::Dropped); }

TEST(CmdS3Test, StoreLivesInTheFileAcrossRuns) {
  const std::string stem =
      (std::filesystem::temp_directory_path() / ("orvik-cmd-s3-" + std::to_string(::getpid()))).string();
  const std::string nvram = stem + ".nvram", platform = stem + ".json";
  // A store left under the same name would otherwise be the first run's starting point.
  std::filesystem::remove(nvram);
  // The second run's platform would cut the configuration into 3 chunks: seeing 9 proves the
  // store came from the file.
  ToolRun dump = RunTool("platform dump");
  ASSERT_EQ(dump.exitCode, 0);
  nlohmann::json platformFile = nlohmann::json::parse(dump.out);
  platformFile["memoryConfig"]["chunkSize"] = 50000;
  {
    FILE *out = fopen(platform.c_str(), "w");
    ASSERT_NE(out, nullptr);
    fputs(platformFile.dump().c_str(), out);
    fclose(out);
  }
  // The order matters. The first run, without --platform, creates the store in 9 chunks; the
  // second starts from that file with the changed platform. The other way round, the store would
  // first be cut into 3.
  for (const std::string &extra : {std::string(), " --platform " + platform}) {
    ToolRun result = RunTool("s3 --json --nvram " + nvram + extra);
    ASSERT_EQ(result.exitCode, 0) << result.out;
    const nlohmann::json j = nlohmann::json::parse(result.out);
    EXPECT_EQ(j["sleepStatus"], "EFI_SUCCESS");
    EXPECT_EQ(j["before"]["chunks"].size(), 9u) << extra;
    EXPECT_EQ(j["before"]["chunks"][0]["name"], "MemoryConfig0");
    // Index 8 is the ninth and last chunk. Its size is checked as well as the count, so another
    // split into nine chunks would not pass.
    EXPECT_EQ(j["before"]["chunks"][8]["uncompressedSize"], 5754);
    EXPECT_EQ(j["chunksWritten"], 9);
    // The flag is checked together with the two values it sums up, so a flag that is set without a
    // match fails.
    EXPECT_TRUE(j["crc"]["valid"].get<bool>());
    EXPECT_EQ(j["crc"]["stored"], j["crc"]["recomputed"]);
    EXPECT_TRUE(j["nextBoot"]["crcValid"].get<bool>());
    EXPECT_TRUE(std::filesystem::exists(nvram));
  }
  std::filesystem::remove(nvram);
  std::filesystem::remove(platform);
}

TEST(CmdS3Test, ReadableReportNamesChunksAndCrc) {
  ToolRun result = RunTool("s3");
  ASSERT_EQ(result.exitCode, 0);
  // Chunk names count from 0, so MemoryConfig8 is the ninth chunk, the last one that the JSON test
  // sees.
  EXPECT_NE(result.out.find("MemoryConfig8  stored"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("CRC: stored 0x"), std::string::npos);
  EXPECT_NE(result.out.find("next boot: entry EFI_SUCCESS, configuration read back EFI_SUCCESS, CRC valid"),
            std::string::npos);
}

}  // namespace
