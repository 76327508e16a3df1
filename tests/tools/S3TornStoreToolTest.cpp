// A variable file whose saved memory configuration was torn (a run killed during the S3
// write-back, a chunk lost) does not stop later runs: the boot's memory initialisation writes
// a fresh configuration, says so, and s3 on the file succeeds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/base/Guids.h"
#include "emulator/firmware/VariableStore.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "tests/support/ToolRunner.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

class S3TornStore : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (fs::temp_directory_path() / ("orvik-torn-" + std::to_string(::getpid()) + ".nvram")).string();
    fs::remove(path_);
    ASSERT_EQ(test::RunTool("s3 --linked --nvram " + path_).exitCode, 0);
    store_.LoadFile(path_);
  }
  void TearDown() override { fs::remove(path_); }
  std::string path_;
  emu::VariableStore store_;
};

TEST_F(S3TornStore, FreshConfigurationReplacesATornOne) {
  std::vector<uint8_t> block;
  ASSERT_EQ(emu::ReadSavedMemConfig(store_, block), EFI_SUCCESS);
  // One chunk of a later version beside the others of an earlier one: the CRC fails.
  block[100] ^= 0x5A;
  const uint16_t stored = emu::StoredSavedMemConfigCrc(block), computed = emu::SavedMemConfigCrc(block);
  store_.Put(emu::MemoryConfigChunkName(0), gMemoryConfigVariableGuid, emu::kMemoryConfigAttributes,
             emu::CompressMemoryConfigChunk(block.data(), emu::MemoryConfigModel::kDefaultChunkSize));
  store_.SaveFile(path_);
  char expected[160];
  std::snprintf(
      expected, sizeof expected,
      "boot: memory initialisation wrote a fresh configuration: the stored one fails its CRC: stored 0x%04X, computed 0x%04X\n",
      stored, computed);

  test::ToolRun run = test::RunTool("s3 --linked --nvram " + path_, test::Stderr::Joined);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("next boot: entry EFI_SUCCESS, configuration read back EFI_SUCCESS, CRC valid"),
            std::string::npos);
  // The file now holds a configuration that the run after keeps.
  run = test::RunTool("s3 --linked --nvram " + path_, test::Stderr::Joined);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("boot: memory initialisation kept the stored configuration (CRC valid)\n"), std::string::npos)
      << run.out;
}

TEST_F(S3TornStore, FreshConfigurationReplacesOneWithAChunkMissing) {
  const size_t chunks = emu::ListMemoryConfigChunks(store_).size();
  ASSERT_GT(chunks, 3u);
  store_.Erase(emu::MemoryConfigChunkName(3), gMemoryConfigVariableGuid);
  store_.SaveFile(path_);
  test::ToolRun run = test::RunTool("s3 --nvram " + path_, test::Stderr::Joined);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(
      run.out.find("boot: memory initialisation wrote a fresh configuration: the stored one does not read back whole "
                   "(3 chunk variables, EFI_BAD_BUFFER_SIZE)\n"),
      std::string::npos)
      << run.out;
  emu::VariableStore after;
  after.LoadFile(path_);
  EXPECT_EQ(emu::ListMemoryConfigChunks(after).size(), chunks);
}

}  // namespace
}  // namespace orvik
