// Memory initialisation's side of the saved configuration: the block it builds from the
// platform, and the chunk run it stores and reads back.
#include <gtest/gtest.h>

#include "driver/base/Guids.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "emulator/model/PlatformFile.h"

namespace {

using namespace orvik::emu;

// The vector has a name because the cast only views its bytes as RAS_HOST_INFO; they must stay
// alive until the builder has returned its own block.
std::vector<uint8_t> BlockOf(const PlatformModel &model) {
  std::vector<uint8_t> hostInfo = model.BuildHostInfo();
  return BuildSavedMemConfig(*reinterpret_cast<const RAS_HOST_INFO *>(hostInfo.data()), model.memoryConfig);
}

struct RankExpectation {
  unsigned socket, channel, dimm, rank;
  uint8_t present, device, tagIndex;
};

TEST(SavedMemConfigBuilderTest, RanksFollowTheSnapshot) {
  // Three dual-rank DIMMs: DIMM 2 holds logical ranks 6 and 7; socket 3 has x8 devices.
  std::vector<uint8_t> block = BlockOf(LoadPlatformFile(PlatformFilePath("four-socket-3dpc")));
  // The tag index is a DIMM base plus the rank: DIMM 1 starts at 4, so its rank 1 has 5, and DIMM
  // 2 starts at 6. Rank 2 of a dual-rank DIMM is absent, and its fields stay 0.
  const RankExpectation ranks[] = {{0, 0, 0, 0, 1, 4, 0}, {0, 0, 1, 1, 1, 4, 5}, {0, 0, 2, 0, 1, 4, 6},
                                   {0, 0, 2, 1, 1, 4, 7}, {0, 0, 2, 2, 0, 0, 0}, {3, 3, 2, 1, 1, 8, 7}};
  for (const RankExpectation &r : ranks) {
    // Offsets 201, 203 and 204 from a rank's base hold presence, device width and tag index.
    const size_t base = SavedRankOffset(r.socket, r.channel, r.dimm, r.rank);
    EXPECT_EQ(block[base + 201], r.present) << r.socket << r.channel << r.dimm << r.rank;
    EXPECT_EQ(block[base + 203], r.device);
    EXPECT_EQ(block[base + 204], r.tagIndex);
  }
  EXPECT_EQ(block[SavedDimmOffset(0, 0, 2)], 1);
  // The stored CRC has to match the finished block, so no field may change after it is computed.
  EXPECT_EQ(StoredSavedMemConfigCrc(block), SavedMemConfigCrc(block));
}

TEST(SavedMemConfigBuilderTest, AbsentDimmsDisabledRanksAndSplitControllers) {
  PlatformModel model = LoadPlatformFile(PlatformFilePath("four-socket-split"));
  // Rank 1 stays fitted but is switched off, which should show in its disable byte and not in the
  // DIMM's presence.
  model.Node(1)->channels[0].dimms[0].rankEnabled[1] = 0;
  std::vector<uint8_t> block = BlockOf(model);
  // Node 1's channel 0 is socket 0's channel 2.
  EXPECT_EQ(block[SavedDimmOffset(0, 2, 0)], 1);
  // From byte 12 a DIMM's record has one byte per rank, with 1 meaning disabled, the reverse of
  // rankEnabled.
  EXPECT_EQ(block[SavedDimmOffset(0, 2, 0) + 12 + 0], 0);
  EXPECT_EQ(block[SavedDimmOffset(0, 2, 0) + 12 + 1], 1) << "present but not enabled";
  EXPECT_EQ(block[SavedDimmOffset(0, 0, 2)], 0) << "no third DIMM";
}

TEST(SavedMemConfigBuilderTest, OverridesArePlantedBeforeTheCrc) {
  PlatformModel model = LoadDefaultPlatform();
  SavedRankOverride rank;
  // Tag index 12 lies beyond the 0 to 7 expected of the builder's own numbering in the first test,
  // so it can only come from the override.
  rank.socket = 1, rank.channel = 2, rank.dimm = 1, rank.rank = 0, rank.tag = 0x91, rank.tagIndex = 12;
  model.memoryConfig.ranks.push_back(rank);
  SavedChannelOverride channel;
  channel.socket = 1, channel.channel = 2, channel.tagMode = 3, channel.tagged = 1, channel.taggedDevice = 17;
  model.memoryConfig.channels.push_back(channel);
  std::vector<uint8_t> block = BlockOf(model);
  EXPECT_EQ(block[SavedRankOffset(1, 2, 1, 0) + 210], 0x91);
  EXPECT_EQ(block[SavedRankOffset(1, 2, 1, 0) + 204], 12);
  EXPECT_EQ(block[SavedChannelOffset(1, 2) + 39], 3);
  EXPECT_EQ(block[SavedChannelOffset(1, 2) + 7732], 1);
  EXPECT_EQ(block[SavedChannelOffset(1, 2) + 7733], 17);
  EXPECT_EQ(StoredSavedMemConfigCrc(block), SavedMemConfigCrc(block));
}

TEST(SavedMemConfigBuilderTest, ChunkRunStoresAndReadsBack) {
  std::vector<uint8_t> block = BlockOf(LoadDefaultPlatform());
  VariableStore store;
  // The block is 136826 bytes, as the later run shows: 2 x 50000 + 36826. At 16384 a chunk that
  // takes 8 full chunks and a partial ninth.
  StoreSavedMemConfig(store, block, 16384);
  EXPECT_EQ(ListMemoryConfigChunks(store).size(), 9u);
  StoreSavedMemConfig(store, block, 50000);  // a shorter run replaces the longer one whole
  std::vector<MemoryConfigChunkInfo> chunks = ListMemoryConfigChunks(store);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2].uncompressedSize, 36826u);
  EXPECT_EQ(store.Find(MemoryConfigChunkName(0), gMemoryConfigVariableGuid)->attributes, kMemoryConfigAttributes);
  // Chunks 3 to 8 belonged to the first run; left in place they would trail the new one.
  EXPECT_EQ(store.Find(MemoryConfigChunkName(3), gMemoryConfigVariableGuid), nullptr);
  std::vector<uint8_t> back;
  ASSERT_EQ(ReadSavedMemConfig(store, back), EFI_SUCCESS);
  EXPECT_EQ(back, block);
  store.Erase(MemoryConfigChunkName(2), gMemoryConfigVariableGuid);
  EXPECT_EQ(ReadSavedMemConfig(store, back), EFI_BAD_BUFFER_SIZE) << "a run that ends early is not a configuration";
}

TEST(SavedMemConfigBuilderTest, DiffNamesEachChangedField) {
  std::vector<uint8_t> before = BlockOf(LoadDefaultPlatform()), after = before;
  // Counter 2 sits 8 bytes after the first, so counters are 4 bytes apart, and 0x22 lands in the
  // low byte.
  after[SavedChannelOffset(1, 3) + 7699 + 8] = 0x22;  // rank error counter 2
  after[SavedRankOffset(0, 1, 1, 1) + 210] = 0x85;
  after[SavedChannelOffset(0, 0) + 500] = 0x01;  // not a refreshed field
  std::vector<SavedFieldChange> changes = DiffSavedMemConfig(before, after);
  // Two results for three edits, and the one on socket 0 comes first although it was edited
  // second.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].field, "rank tag");
  EXPECT_EQ(changes[0].dimm, 1);
  EXPECT_EQ(changes[0].newValue, 0x85u);
  EXPECT_EQ(changes[1].field, "rank error counter 2");
  EXPECT_EQ(changes[1].socket, 1u);
  EXPECT_EQ(changes[1].channel, 3);
  EXPECT_EQ(changes[1].newValue, 0x22u);
}

}  // namespace
