// The S3-entry refresh end to end: registers and device tags into the saved configuration,
// its CRC, what it must leave alone, and that a damaged store is never written back.
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "driver/base/MemoryHelpers.h"
#include "driver/core/ServiceTable.h"
#include "driver/platform/RasRegisters.h"
#include "tests/persistence/PersistenceFixture.h"

namespace orvik::persistence_test {
namespace {

using emu::CsrKey;
using emu::SavedChannelOffset;
using emu::SavedControllerOffset;
using emu::SavedRankOffset;
using emu::SavedSocketRegisterOffset;

// Stands in the channel place of a register key for registers that belong to a whole node.
constexpr uint8_t kAll = 0xFF;

// Assembles a little-endian word byte by byte, because saved fields sit at unaligned offsets such
// as 33729. The bytes DD CC BB AA give 0xAABBCCDD, and at() throws when an offset lies outside the
// block.
uint32_t Word(const std::vector<uint8_t> &block, size_t offset) {
  return (uint32_t)block.at(offset) | ((uint32_t)block.at(offset + 1) << 8) | ((uint32_t)block.at(offset + 2) << 16) |
         ((uint32_t)block.at(offset + 3) << 24);
}

// A value per register that no other register shares.
uint32_t Marker(uint8_t node, uint8_t channel, uint32_t csr) {
  // The multiplier is odd, so for one node and channel two different registers can never get the
  // same value.
  return (csr * 2654435761u) ^ ((uint32_t)node << 24) ^ ((uint32_t)channel << 16) ^ 0x5A5A;
}

// The tests plant or boot a saved configuration, set registers, enter S3 so that the driver's
// handler runs, and read the block back through the emulator's own reader. The call log shows
// whether the handler wrote anything.
class S3EntryRefreshTest : public PersistenceTest {
 protected:
  std::vector<uint8_t> SavedBlock() {
    std::vector<uint8_t> block;
    EXPECT_EQ(emu::ReadSavedMemConfig(Vars(), block), EFI_SUCCESS);
    return block;
  }
  // Entering S3 must succeed even when the refresh gives up, so a broken store never blocks sleep.
  // Tests therefore judge the refresh by the store and the call log.
  void EnterS3() { EXPECT_EQ(Emu().EnterSleepState(SxS3), EFI_SUCCESS); }
  // The CRC is stored as found in the block. A caller that changes covered bytes must seal the
  // block first, unless a wrong CRC is what it wants.
  void Plant(std::vector<uint8_t> block) {
    emu::StoreSavedMemConfig(Vars(), block, Emu().Model().memoryConfig.chunkSize);
    Vars().ClearCalls();
  }
  // Gives every register the refresh reads for Node a distinct value.
  void PokeNodeRegisters(uint8_t node) {
    auto &regs = Emu().Registers();
    for (uint32_t csr : {CSR_CTL_WORD_0B0140B8, CSR_CTL_WORD_0B0140C4, CSR_CTL_WORD_0B0140C0, CSR_CTL_BYTE_0B0110EC,
                         CSR_CTL_WORD_0B0140B4, CSR_ENGINE_POSITION_LOW, CSR_ENGINE_POSITION_HIGH}) {
      regs.Poke({node, kAll, csr}, Marker(node, kAll, csr));
    }
    // Registers shared by a socket are reached through its even node. For node 3 that is node 2,
    // and the node's own copy of the second register is then picked by channel 3 & 1 = 1.
    const uint8_t first = (uint8_t)(node & ~1);
    regs.Poke({first, 0, CSR_SOCKET_WORD_080240D8}, Marker(first, 0, CSR_SOCKET_WORD_080240D8));
    regs.Poke({first, (uint8_t)(node & 1), CSR_CTL_WORD_030040AC}, Marker(first, node & 1, CSR_CTL_WORD_030040AC));
    for (uint8_t channel = 0; channel < 4; channel++) {
      for (uint32_t index = 0; index < 4; index++) {
        regs.Poke({node, channel, CSR_RANK_ERROR_COUNTER_BASE + 4 * index},
                  Marker(node, channel, CSR_RANK_ERROR_COUNTER_BASE + 4 * index));
        regs.Poke({node, channel, CSR_CH_WORD_0C01411C + 4 * index},
                  Marker(node, channel, CSR_CH_WORD_0C01411C + 4 * index));
      }
      regs.Poke({node, channel, CSR_CH_WORD_0C014138}, Marker(node, channel, CSR_CH_WORD_0C014138));
    }
  }
  uint32_t Peek(uint8_t node, uint8_t channel, uint32_t csr) { return Emu().Registers().Peek({node, channel, csr}); }
  std::map<std::u16string, std::vector<uint8_t>> ChunkImages() {
    std::map<std::u16string, std::vector<uint8_t>> images;
    // Since C++17 the right side of an assignment is evaluated first, so images.size() is the
    // count before this entry is added: 0 for the first chunk, 1 for the second. This needs the
    // list to be in index order without gaps.
    for (const emu::MemoryConfigChunkInfo &info : emu::ListMemoryConfigChunks(Vars()))
      images[info.name] = Stored(images.size());
    return images;
  }
  // Counts every Set since the log was last cleared, whatever the variable, deletes included.
  size_t ChunkSetCalls() {
    size_t count = 0;
    for (const VariableStore::Call &call : Vars().Calls()) count += call.op == VariableStore::Op::Set;
    return count;
  }
};

// Offsets a refresh of one-controller node Node (socket Node / 2) writes, engine included.
std::set<size_t> FieldsOf(unsigned socket, unsigned controller, const std::vector<unsigned> &socketChannels) {
  // Collects single byte offsets so that a test can require every other byte of the block to be
  // unchanged. A field missing here shows up as an unexpected change.
  std::set<size_t> offsets;
  auto addWord = [&](size_t offset, size_t width = 4) {
    for (size_t byte = 0; byte < width; byte++) offsets.insert(offset + byte);
  };
  const size_t m = SavedControllerOffset(socket, controller);
  for (size_t field : {33720u, 33724u, 33729u, 33733u, 33742u, 33746u, 33750u}) addWord(m + field);
  // The one field of a single byte. It fills the gap between the word at 33724 and the one at
  // 33729.
  addWord(m + 33728, 1);
  addWord(SavedSocketRegisterOffset(socket));
  for (unsigned channel : socketChannels) {
    const size_t c = SavedChannelOffset(socket, channel);
    addWord(c + 7695);
    // With the word at 7695 these two runs of four words cover bytes 7695 to 7730 of the channel
    // without a gap.
    for (size_t index = 0; index < 4; index++) {
      addWord(c + 7699 + 4 * index);
      addWord(c + 7715 + 4 * index);
    }
  }
  // The CRC follows the content, so its two bytes may change along with the fields.
  addWord(emu::kSavedMemConfigCrcOffset, 2);
  return offsets;
}

TEST_F(S3EntryRefreshTest, RegistersOfEveryEnabledNodeLandAtTheirOffsets) {
  BootPlatform(DefaultPlatform());
  std::vector<uint8_t> before = SavedBlock();
  // Changing a byte every 97 gives the untouched areas content of their own, so a handler that
  // rebuilt them instead of passing them through would be caught. The CRC has to be renewed before
  // planting or the refresh would refuse the block.
  for (size_t offset = 0; offset < before.size(); offset += 97) before[offset] ^= 0x3C;  // pass-through bytes
  emu::SealSavedMemConfig(before);
  Plant(before);
  PokeNodeRegisters(0);
  PokeNodeRegisters(2);
  // The top bit marks a running engine. Stopping it clears that bit alone: 0x80000123 becomes
  // 0x00000123.
  Emu().Registers().Poke({0, kAll, CSR_ENGINE_CONTROL}, 0x80000123u);  // node 0's engine runs
  Emu().Registers().Poke({2, kAll, CSR_ENGINE_CONTROL}, 0x00000123u);  // node 2's is stopped

  EnterS3();
  std::vector<uint8_t> after = SavedBlock();

  EXPECT_EQ(emu::StoredSavedMemConfigCrc(after), emu::SavedMemConfigCrc(after));
  EXPECT_EQ(Peek(0, kAll, CSR_ENGINE_CONTROL), 0x00000123u) << "the running engine is stopped";
  for (uint8_t node : {0, 2}) {
    const unsigned socket = node / 2;
    const size_t m = SavedControllerOffset(socket, 0);
    EXPECT_EQ(Word(after, m + 33742), Peek(node, kAll, CSR_CTL_WORD_0B0140B8));
    EXPECT_EQ(Word(after, m + 33750), Peek(node, kAll, CSR_CTL_WORD_0B0140C4));
    EXPECT_EQ(Word(after, m + 33746), Peek(node, kAll, CSR_CTL_WORD_0B0140C0));
    EXPECT_EQ(Word(after, m + 33733), Peek(node, kAll, CSR_CTL_WORD_0B0140B4));
    // Only the low byte of this register is saved.
    EXPECT_EQ(after[m + 33728], (uint8_t)Peek(node, kAll, CSR_CTL_BYTE_0B0110EC));
    // Channel 0 is right for both nodes, since 0 and 2 are the even nodes of their sockets.
    EXPECT_EQ(Word(after, m + 33729), Peek(node, 0, CSR_CTL_WORD_030040AC));
    EXPECT_EQ(Word(after, SavedSocketRegisterOffset(socket)), Peek(node, 0, CSR_SOCKET_WORD_080240D8));
    for (uint8_t channel = 0; channel < 4; channel++) {
      const size_t c = SavedChannelOffset(socket, channel);
      EXPECT_EQ(Word(after, c + 7695), Peek(node, channel, CSR_CH_WORD_0C014138));
      for (uint32_t index = 0; index < 4; index++) {
        EXPECT_EQ(Word(after, c + 7699 + 4 * index), Peek(node, channel, CSR_RANK_ERROR_COUNTER_BASE + 4 * index));
        EXPECT_EQ(Word(after, c + 7715 + 4 * index), Peek(node, channel, CSR_CH_WORD_0C01411C + 4 * index));
      }
    }
  }
  const size_t engine0 = SavedControllerOffset(0, 0), engine1 = SavedControllerOffset(1, 0);
  EXPECT_EQ(Word(after, engine0 + 33720), Peek(0, kAll, CSR_ENGINE_POSITION_LOW));
  EXPECT_EQ(Word(after, engine0 + 33724), Peek(0, kAll, CSR_ENGINE_POSITION_HIGH));
  // Positions are saved only for an engine that was running, so socket 1 keeps the values from the
  // planted block although its registers hold other ones.
  EXPECT_EQ(Word(after, engine1 + 33720), Word(before, engine1 + 33720)) << "a stopped engine keeps the positions";
  EXPECT_EQ(Word(after, engine1 + 33724), Word(before, engine1 + 33724));

  // Nothing else moved: no tag was set this boot, so the tag bytes stay as well.
  std::set<size_t> written = FieldsOf(0, 0, {0, 1, 2, 3});
  std::set<size_t> socket1 = FieldsOf(1, 0, {0, 1, 2, 3});
  written.insert(socket1.begin(), socket1.end());
  // Everything outside the collected offsets must come back byte for byte, which also covers the
  // decompress and compress round trip.
  for (size_t offset = 0; offset < after.size(); offset++) {
    if (!written.count(offset)) ASSERT_EQ(after[offset], before[offset]) << "offset " << offset;
  }
}

TEST_F(S3EntryRefreshTest, ChangedSecondReadTakesThePairOnceMore) {
  BootPlatform(DefaultPlatform());
  uint32_t c4 = 0x100, c0 = 0x10;
  // The hooks add before they return, so the first values seen are 0x200 and 0x20. The third value
  // of the first register is saved without another comparison, so a register that changes on each
  // read cannot keep the handler in a loop.
  Emu().Registers().OnRead({0, kAll, CSR_CTL_WORD_0B0140C4}, [&](const CsrKey &, uint32_t) { return c4 += 0x100; });
  Emu().Registers().OnRead({0, kAll, CSR_CTL_WORD_0B0140C0}, [&](const CsrKey &, uint32_t) { return c0 += 0x10; });
  EnterS3();
  std::vector<uint8_t> after = SavedBlock();
  const size_t m = SavedControllerOffset(0, 0);
  EXPECT_EQ(Word(after, m + 33750), 0x400u);  // reads 0x200, 0x300 (differs), 0x400
  EXPECT_EQ(Word(after, m + 33746), 0x30u);   // reads 0x20, 0x30
}

TEST_F(S3EntryRefreshTest, StableSecondReadTakesThePairOnce) {
  BootPlatform(DefaultPlatform());
  // Reads made while booting must not count. With a steady value the handler reads the first
  // register twice to compare and the second one once.
  Emu().Registers().ClearLog();
  EnterS3();
  EXPECT_EQ(Emu().Registers().Reads({0, kAll, CSR_CTL_WORD_0B0140C4}), 2u);
  EXPECT_EQ(Emu().Registers().Reads({0, kAll, CSR_CTL_WORD_0B0140C0}), 1u);
}

PlatformModel SplitSocketZero(bool withSecondController) {
  PlatformModel model = DefaultPlatform();
  emu::NodeModel *node0 = model.Node(0);
  node0->controllerMode = CONTROLLER_MODE_SPLIT;
  if (withSecondController) {
    // The copy is taken before the insert, because inserting may move the vector's elements and
    // leave node0 dangling.
    emu::NodeModel node1 = *node0;
    node1.node = 1;
    model.nodes.insert(model.nodes.begin() + 1, node1);
  }
  return model;
}

// In split mode node 0 has only channels 0 and 1 of its socket. Its channels 2 and 3 map to no
// saved channel, so their registers are not read and the saved channels 2 and 3 keep their bytes.
TEST_F(S3EntryRefreshTest, ChannelWithoutSocketChannelIsLeftAlone) {
  BootPlatform(SplitSocketZero(false));
  PokeNodeRegisters(0);
  std::vector<uint8_t> before = SavedBlock();
  Emu().Registers().ClearLog();
  EnterS3();
  std::vector<uint8_t> after = SavedBlock();
  for (uint8_t channel : {2, 3}) {
    EXPECT_EQ(Emu().Registers().Reads({0, channel, CSR_RANK_ERROR_COUNTER_BASE}), 0u);
    EXPECT_EQ(Emu().Registers().Reads({0, channel, CSR_CH_WORD_0C014138}), 0u);
  }
  for (unsigned socketChannel : {2u, 3u}) {
    const size_t c = SavedChannelOffset(0, socketChannel);
    EXPECT_TRUE(std::equal(before.begin() + c, before.begin() + c + 8422, after.begin() + c)) << socketChannel;
  }
  // Channel 1 was still refreshed, so the unchanged channels are not the result of a refresh that
  // did nothing.
  EXPECT_EQ(Word(after, SavedChannelOffset(0, 1) + 7695), Peek(0, 1, CSR_CH_WORD_0C014138));
}

// Controller 1's fields overlap the socket word in two-controller mode; the later write wins.
TEST_F(S3EntryRefreshTest, ControllerOneFieldsOverwriteTheSocketWord) {
  BootPlatform(SplitSocketZero(true));
  PokeNodeRegisters(0);
  PokeNodeRegisters(1);
  // These values replace the markers set just above, so the order of the calls matters. Controller
  // 1's word is reached through node 0 with channel 1.
  Emu().Registers().Poke({0, 0, CSR_SOCKET_WORD_080240D8}, 0xAABBCCDDu);
  Emu().Registers().Poke({1, kAll, CSR_CTL_BYTE_0B0110EC}, 0x000000E7u);
  Emu().Registers().Poke({0, 1, CSR_CTL_WORD_030040AC}, 0x11223344u);
  EnterS3();
  std::vector<uint8_t> after = SavedBlock();
  const size_t p = SavedSocketRegisterOffset(0);
  // Controller 1's byte lands one past the start of the socket word and its word follows at p + 2.
  // Of the stored DD CC BB AA only DD is left, which shows that the socket word is written before
  // controller 1's fields.
  ASSERT_EQ(SavedControllerOffset(0, 1) + 33728, p + 1);
  EXPECT_EQ(after[p], 0xDD);
  EXPECT_EQ(after[p + 1], 0xE7);               // controller 1's byte register
  EXPECT_EQ(Word(after, p + 2), 0x11223344u);  // controller 1's word from the socket register
  EXPECT_EQ(emu::StoredSavedMemConfigCrc(after), emu::SavedMemConfigCrc(after));
}

EFI_STATUS RequestTag(Emulator &emu, uint8_t node, uint8_t *tagged) {
  // The service is called from within SMM, and the scope leaves SMM again when the function
  // returns.
  Emulator::SmmScope scope(emu);
  return emu.Services()->RequestDeviceTag(node, 0, tagged);
}

TEST_F(S3EntryRefreshTest, DeviceTagSurvivesS3AndReboot) {
  // The process id in the name keeps parallel runs apart, and the remove below clears a leftover
  // that would otherwise be loaded as the previous boot's store.
  const std::string nvram =
      (std::filesystem::temp_directory_path() / ("orvik-s3-" + std::to_string(::getpid()) + "-tag.nvram")).string();
  std::filesystem::remove(nvram);
  EmulatorOptions options;
  options.nvramPath = nvram;
  BootPlatform(DefaultPlatform(), options);
  // Logical rank 5 of node 0 channel 1 (DIMM 1 rank 1) overflowed on device 5.
  Emu().Registers().Poke({0, 1, CSR_RANK_OVERFLOW_STATUS}, 1u << 5);
  Emu().Registers().Poke({0, 1, DeviceTagCsr(5)}, 5);
  uint8_t tagged = 0;
  ASSERT_EQ(RequestTag(Emu(), 0, &tagged), EFI_SUCCESS);
  ASSERT_EQ(tagged, 1);
  const uint8_t tag = (uint8_t)Peek(0, 1, DeviceTagCsr(5));
  // The top bit shows that the tag is set, so the value compared after the reboot is a real one
  // and not zero.
  ASSERT_EQ(tag & 0x80, 0x80);
  // Byte 8 is the third counter of the channel, and it must come back at the same distance from
  // the saved counters' start.
  Emu().Registers().Poke({0, 1, CSR_RANK_ERROR_COUNTER_BASE + 8}, 0x00070003u);
  EnterS3();

  session_.reset();  // the next boot reads what the previous one stored
  BootPlatform(DefaultPlatform(), options);
  std::vector<uint8_t> block = SavedBlock();
  // The arguments are socket 0, channel 1, DIMM 1 and rank 1. With four ranks to a DIMM this is
  // logical rank 4 + 1 = 5.
  const size_t rank = SavedRankOffset(0, 1, 1, 1);
  EXPECT_EQ(block[rank + 204], 5);  // its tag index
  EXPECT_EQ(block[rank + 210], tag);
  EXPECT_EQ(block[SavedRankOffset(0, 1, 1, 0) + 210], 0) << "an untagged rank stays untagged";
  EXPECT_EQ(Word(block, SavedChannelOffset(0, 1) + 7699 + 8), 0x00070003u);
  EXPECT_EQ(emu::StoredSavedMemConfigCrc(block), emu::SavedMemConfigCrc(block));
  std::filesystem::remove(nvram);
}

// Nothing in this driver sets the channel tag mode or the tagged flag, and a rank's tag only
// this boot's tagging sets: the previous boot's tags are kept.
TEST_F(S3EntryRefreshTest, StoredTagsAreKeptWhenNothingWasTaggedThisBoot) {
  PlatformModel model = DefaultPlatform();
  emu::SavedRankOverride rank;
  rank.socket = 0, rank.channel = 0, rank.dimm = 0, rank.rank = 1, rank.tag = 0x93;
  model.memoryConfig.ranks.push_back(rank);
  emu::SavedChannelOverride channel;
  channel.socket = 0, channel.channel = 0, channel.tagMode = 2, channel.tagged = 1, channel.taggedDevice = 7;
  model.memoryConfig.channels.push_back(channel);
  BootPlatform(model);
  EnterS3();
  std::vector<uint8_t> block = SavedBlock();
  EXPECT_EQ(block[SavedRankOffset(0, 0, 0, 1) + 210], 0x93);
  EXPECT_EQ(block[SavedChannelOffset(0, 0) + 39], 2);
  EXPECT_EQ(block[SavedChannelOffset(0, 0) + 7732], 1);
  EXPECT_EQ(block[SavedChannelOffset(0, 0) + 7733], 7);
  // Without this the kept tags could just mean that the handler gave up before writing.
  EXPECT_GT(ChunkSetCalls(), 0u) << "the refresh did write";
}

TEST_F(S3EntryRefreshTest, TagIndexBeyondTheRanksIsSkipped) {
  PlatformModel model = DefaultPlatform();
  // Index 29 on channel 0 would reach channel 1's RankTag[5], the rank tagged below.
  const struct {
    // The driver keeps its tags by channel and rank, 24 entries from one channel to the next, so
    // index 29 without a range check would reach 29 - 24 = 5 of the next channel. The other rows
    // try 8, 9 and 255.
    uint8_t channel, dimm, rank, tagIndex;
  } ranks[] = {{0, 0, 0, 29}, {1, 0, 0, 8}, {1, 0, 1, 9}, {1, 1, 0, 255}};
  for (const auto &planted : ranks) {
    emu::SavedRankOverride rank;
    rank.socket = 0, rank.channel = planted.channel, rank.dimm = planted.dimm, rank.rank = planted.rank;
    rank.tagIndex = planted.tagIndex, rank.tag = 0x42;
    model.memoryConfig.ranks.push_back(rank);
  }
  BootPlatform(model);
  Emu().Registers().Poke({0, 1, CSR_RANK_OVERFLOW_STATUS}, 1u << 5);
  Emu().Registers().Poke({0, 1, DeviceTagCsr(5)}, 9);
  uint8_t tagged = 0;
  ASSERT_EQ(RequestTag(Emu(), 0, &tagged), EFI_SUCCESS);
  EnterS3();
  std::vector<uint8_t> block = SavedBlock();
  EXPECT_EQ(block[SavedRankOffset(0, 0, 0, 0) + 210], 0x42);
  EXPECT_EQ(block[SavedRankOffset(0, 1, 0, 0) + 210], 0x42);
  EXPECT_EQ(block[SavedRankOffset(0, 1, 0, 1) + 210], 0x42);
  EXPECT_EQ(block[SavedRankOffset(0, 1, 1, 0) + 210], 0x42);
  // The one rank with an index in range does receive its new tag, so skipping the others does not
  // stop the refresh.
  EXPECT_EQ(block[SavedRankOffset(0, 1, 1, 1) + 210], (uint8_t)Peek(0, 1, DeviceTagCsr(5)));
}

struct CorruptionCase {
  const char *name;
  void (*damage)(std::vector<uint8_t> &chunk);
};
void PrintTo(const CorruptionCase &testCase, std::ostream *out) { *out << testCase.name; }

class S3CorruptChunkTest : public S3EntryRefreshTest, public ::testing::WithParamInterface<CorruptionCase> {};

TEST_P(S3CorruptChunkTest, RefreshEndsQuietlyAndLeavesTheStore) {
  BootPlatform(DefaultPlatform());
  // Chunk 3 lies behind three good ones, so the handler has already read part of the block when it
  // meets the damage.
  std::vector<uint8_t> chunk = Stored(3);
  GetParam().damage(chunk);
  Vars().Put(emu::MemoryConfigChunkName(3), gMemoryConfigVariableGuid, emu::kMemoryConfigAttributes, chunk);
  // Gives the handler new values to save, so unchanged chunks mean that it held back and not that
  // there was nothing to change.
  PokeNodeRegisters(0);
  const auto before = ChunkImages();
  const size_t live = LiveBlocks();
  Vars().ClearCalls();

  EnterS3();
  EXPECT_EQ(ChunkImages(), before);
  EXPECT_EQ(ChunkSetCalls(), 0u);
  EXPECT_EQ(LiveBlocks(), live);
}

// The flips start at byte 12, past the 8-byte header, so both sizes stay believable. A flipped
// body may still decode to the right length, which leaves the block's CRC to refuse it. Raising
// byte 6 adds 65536 to the uncompressed size and raising byte 1 adds 256 to the compressed one,
// unless the byte wraps.
INSTANTIATE_TEST_SUITE_P(
    Damage, S3CorruptChunkTest,
    ::testing::Values(
        CorruptionCase{"FlippedBytes",
                       [](std::vector<uint8_t> &c) {
                         for (size_t index = 12; index < c.size(); index += 5) c[index] ^= 0xA5;
                       }},
        CorruptionCase{"FlippedTail", [](std::vector<uint8_t> &c) { c[c.size() - 3] ^= 0x10; }},
        CorruptionCase{"Truncated", [](std::vector<uint8_t> &c) { c.resize(c.size() / 2); }},
        CorruptionCase{"InflatedUncompressedSize", [](std::vector<uint8_t> &c) { c[6] = (uint8_t)(c[6] + 1); }},
        CorruptionCase{"InflatedCompressedSize", [](std::vector<uint8_t> &c) { c[1] = (uint8_t)(c[1] + 1); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(S3EntryRefreshTest, BlockWithWrongCrcIsLeftAsStored) {
  BootPlatform(DefaultPlatform());
  std::vector<uint8_t> block = SavedBlock();
  // The block is planted without sealing it. Its chunks are well formed and decompress, so the CRC
  // is the only reason left for the refresh to stop.
  block[SavedChannelOffset(0, 0) + 100] ^= 1;  // changed after the CRC was taken
  Plant(block);
  PokeNodeRegisters(0);
  const auto before = ChunkImages();
  EnterS3();
  EXPECT_EQ(ChunkImages(), before);
  EXPECT_EQ(ChunkSetCalls(), 0u);
}

TEST_F(S3EntryRefreshTest, RuntimeServicesLookupIsRetriedOnEveryEntry) {
  BootPlatform(DefaultPlatform());
  void *table = Emu().SmmConfigurationTables().Find(gSmmRuntimeServicesTableGuid);
  ASSERT_NE(table, nullptr);
  // Installing a null table removes the entry, so the pointer is kept above to put it back later.
  ASSERT_EQ(Emu().SmmConfigurationTables().Install(&gSmmRuntimeServicesTableGuid, nullptr), EFI_SUCCESS);
  Vars().ClearCalls();
  EnterS3();
  EXPECT_TRUE(Vars().Calls().empty());
  ASSERT_EQ(Emu().SmmConfigurationTables().Install(&gSmmRuntimeServicesTableGuid, table), EFI_SUCCESS);
  PokeNodeRegisters(0);
  // The second entry in the same boot must find the table again. A handler that remembered the
  // first failure would write nothing here.
  EnterS3();
  EXPECT_GT(ChunkSetCalls(), 0u);
  EXPECT_EQ(Word(SavedBlock(), SavedChannelOffset(0, 2) + 7695), Peek(0, 2, CSR_CH_WORD_0C014138));
}

TEST_F(S3EntryRefreshTest, NoBlockOutlivesTheHandlerOnAnyPath) {
  // One chunk: every kind of block the handler takes, in the fewest allocations.
  PlatformModel model = DefaultPlatform();
  // A chunk as large as the whole block makes the store a single variable, which keeps the number
  // of allocations to step through small.
  model.memoryConfig.chunkSize = emu::kSavedMemConfigSize;
  BootPlatform(model);
  EnterS3();  // from here on every refresh writes the same bytes, so a partial write-back is whole
  const size_t live = LiveBlocks();
  for (uint64_t nth = 1;; nth++) {
    Emu().Pool().ClearFaultInjection();
    // The injected number counts from boot, so it is moved past the allocations already made to
    // hit the nth one of the coming entry.
    Emu().Pool().FailAllocationNumber(Emu().Pool().AllocationCalls() + nth);
    const uint64_t before = Emu().Pool().AllocationCalls();
    EnterS3();
    ASSERT_EQ(LiveBlocks(), live) << "allocation " << nth;
    std::vector<uint8_t> block = SavedBlock();
    // Wherever the allocation failed, the stored block must still be readable and carry a matching
    // CRC.
    EXPECT_EQ(emu::StoredSavedMemConfigCrc(block), emu::SavedMemConfigCrc(block)) << "allocation " << nth;
    // The entry needed fewer than nth allocations, so each of them has been failed once and the
    // loop is done.
    if (Emu().Pool().AllocationCalls() - before < nth) break;
  }
  Emu().Pool().ClearFaultInjection();
  EXPECT_TRUE(Emu().Pool().Faults().empty());
}

TEST_F(S3EntryRefreshTest, DecompressionServiceIsInstalledWithoutSleepDispatch) {
  EmulatorOptions options;
  options.omitProtocols.push_back(gEfiSmmSxDispatch2ProtocolGuid);
  BootPlatform(DefaultPlatform(), options);
  // Exactly one instance: the service neither depends on the sleep dispatch protocol nor gets
  // installed twice.
  EXPECT_EQ(Emu().SmmProtocols().Count(gEfiDecompressProtocolGuid), 1u);
  Vars().ClearCalls();
  // The status is left unchecked here, since this test only asks that no handler touches the
  // variables.
  Emu().EnterSleepState(SxS3);
  EXPECT_TRUE(Vars().Calls().empty());
}

}  // namespace
}  // namespace orvik::persistence_test
