// Memory initialisation's side of the saved configuration: the block it builds from the
// platform, and the chunk run it stores and reads back.
#include <gtest/gtest.h>

#include "driver/base/Guids.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "emulator/model/PlatformFile.h"

namespace {

using namespace orvik::emu;

std::vector<uint8_t> BlockOf(const PlatformModel &Model) {
  std::vector<uint8_t> HostInfo = Model.BuildHostInfo();
  return BuildSavedMemConfig(*reinterpret_cast<const RAS_HOST_INFO *>(HostInfo.data()), Model.memoryConfig);
}

struct RankExpectation {
  unsigned socket, channel, dimm, rank;
  uint8_t present, device, tagIndex;
};

TEST(SavedMemConfigBuilderTest, RanksFollowTheSnapshot) {
  // Three dual-rank DIMMs: DIMM 2 holds logical ranks 6 and 7; socket 3 has x8 devices.
  std::vector<uint8_t> Block = BlockOf(LoadPlatformFile(PlatformFilePath("four-socket-3dpc")));
  const RankExpectation Ranks[] = {{0, 0, 0, 0, 1, 4, 0}, {0, 0, 1, 1, 1, 4, 5}, {0, 0, 2, 0, 1, 4, 6},
                                   {0, 0, 2, 1, 1, 4, 7}, {0, 0, 2, 2, 0, 0, 0}, {3, 3, 2, 1, 1, 8, 7}};
  for (const RankExpectation &R : Ranks) {
    const size_t Base = SavedRankOffset(R.socket, R.channel, R.dimm, R.rank);
    EXPECT_EQ(Block[Base + 201], R.present) << R.socket << R.channel << R.dimm << R.rank;
    EXPECT_EQ(Block[Base + 203], R.device);
    EXPECT_EQ(Block[Base + 204], R.tagIndex);
  }
  EXPECT_EQ(Block[SavedDimmOffset(0, 0, 2)], 1);
  EXPECT_EQ(StoredSavedMemConfigCrc(Block), SavedMemConfigCrc(Block));
}

TEST(SavedMemConfigBuilderTest, AbsentDimmsDisabledRanksAndSplitControllers) {
  PlatformModel Model = LoadPlatformFile(PlatformFilePath("four-socket-split"));
  Model.Node(1)->channels[0].dimms[0].rankEnabled[1] = 0;
  std::vector<uint8_t> Block = BlockOf(Model);
  // Node 1's channel 0 is socket 0's channel 2.
  EXPECT_EQ(Block[SavedDimmOffset(0, 2, 0)], 1);
  EXPECT_EQ(Block[SavedDimmOffset(0, 2, 0) + 12 + 0], 0);
  EXPECT_EQ(Block[SavedDimmOffset(0, 2, 0) + 12 + 1], 1) << "present but not enabled";
  EXPECT_EQ(Block[SavedDimmOffset(0, 0, 2)], 0) << "no third DIMM";
}

TEST(SavedMemConfigBuilderTest, OverridesArePlantedBeforeTheCrc) {
  PlatformModel Model = LoadDefaultPlatform();
  SavedRankOverride Rank;
  Rank.socket = 1, Rank.channel = 2, Rank.dimm = 1, Rank.rank = 0, Rank.tag = 0x91, Rank.tagIndex = 12;
  Model.memoryConfig.ranks.push_back(Rank);
  SavedChannelOverride Channel;
  Channel.socket = 1, Channel.channel = 2, Channel.tagMode = 3, Channel.tagged = 1, Channel.taggedDevice = 17;
  Model.memoryConfig.channels.push_back(Channel);
  std::vector<uint8_t> Block = BlockOf(Model);
  EXPECT_EQ(Block[SavedRankOffset(1, 2, 1, 0) + 210], 0x91);
  EXPECT_EQ(Block[SavedRankOffset(1, 2, 1, 0) + 204], 12);
  EXPECT_EQ(Block[SavedChannelOffset(1, 2) + 39], 3);
  EXPECT_EQ(Block[SavedChannelOffset(1, 2) + 7732], 1);
  EXPECT_EQ(Block[SavedChannelOffset(1, 2) + 7733], 17);
  EXPECT_EQ(StoredSavedMemConfigCrc(Block), SavedMemConfigCrc(Block));
}

TEST(SavedMemConfigBuilderTest, ChunkRunStoresAndReadsBack) {
  std::vector<uint8_t> Block = BlockOf(LoadDefaultPlatform());
  VariableStore Store;
  StoreSavedMemConfig(Store, Block, 16384);
  EXPECT_EQ(ListMemoryConfigChunks(Store).size(), 9u);
  StoreSavedMemConfig(Store, Block, 50000);  // a shorter run replaces the longer one whole
  std::vector<MemoryConfigChunkInfo> Chunks = ListMemoryConfigChunks(Store);
  ASSERT_EQ(Chunks.size(), 3u);
  EXPECT_EQ(Chunks[2].uncompressedSize, 36826u);
  EXPECT_EQ(Store.Find(MemoryConfigChunkName(0), gMemoryConfigVariableGuid)->attributes, kMemoryConfigAttributes);
  EXPECT_EQ(Store.Find(MemoryConfigChunkName(3), gMemoryConfigVariableGuid), nullptr);
  std::vector<uint8_t> Back;
  ASSERT_EQ(ReadSavedMemConfig(Store, Back), EFI_SUCCESS);
  EXPECT_EQ(Back, Block);
  Store.Erase(MemoryConfigChunkName(2), gMemoryConfigVariableGuid);
  EXPECT_EQ(ReadSavedMemConfig(Store, Back), EFI_BAD_BUFFER_SIZE) << "a run that ends early is not a configuration";
}

TEST(SavedMemConfigBuilderTest, DiffNamesEachChangedField) {
  std::vector<uint8_t> Before = BlockOf(LoadDefaultPlatform()), After = Before;
  After[SavedChannelOffset(1, 3) + 7699 + 8] = 0x22;  // rank error counter 2
  After[SavedRankOffset(0, 1, 1, 1) + 210] = 0x85;
  After[SavedChannelOffset(0, 0) + 500] = 0x01;  // not a refreshed field
  std::vector<SavedFieldChange> Changes = DiffSavedMemConfig(Before, After);
  ASSERT_EQ(Changes.size(), 2u);
  EXPECT_EQ(Changes[0].field, "rank tag");
  EXPECT_EQ(Changes[0].dimm, 1);
  EXPECT_EQ(Changes[0].newValue, 0x85u);
  EXPECT_EQ(Changes[1].field, "rank error counter 2");
  EXPECT_EQ(Changes[1].socket, 1u);
  EXPECT_EQ(Changes[1].channel, 3);
  EXPECT_EQ(Changes[1].newValue, 0x22u);
}

}  // namespace
