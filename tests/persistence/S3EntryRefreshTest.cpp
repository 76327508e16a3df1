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

constexpr uint8_t kAll = 0xFF;

uint32_t Word(const std::vector<uint8_t> &Block, size_t Offset) {
  return (uint32_t)Block.at(Offset) | ((uint32_t)Block.at(Offset + 1) << 8) | ((uint32_t)Block.at(Offset + 2) << 16) |
         ((uint32_t)Block.at(Offset + 3) << 24);
}

// A value per register that no other register shares.
uint32_t Marker(uint8_t Node, uint8_t Channel, uint32_t Csr) {
  return (Csr * 2654435761u) ^ ((uint32_t)Node << 24) ^ ((uint32_t)Channel << 16) ^ 0x5A5A;
}

class S3EntryRefreshTest : public PersistenceTest {
 protected:
  std::vector<uint8_t> SavedBlock() {
    std::vector<uint8_t> Block;
    EXPECT_EQ(emu::ReadSavedMemConfig(Vars(), Block), EFI_SUCCESS);
    return Block;
  }
  void EnterS3() { EXPECT_EQ(Emu().EnterSleepState(SxS3), EFI_SUCCESS); }
  void Plant(std::vector<uint8_t> Block) {
    emu::StoreSavedMemConfig(Vars(), Block, Emu().Model().memoryConfig.chunkSize);
    Vars().ClearCalls();
  }
  // Gives every register the refresh reads for Node a distinct value.
  void PokeNodeRegisters(uint8_t Node) {
    auto &Regs = Emu().Registers();
    for (uint32_t Csr : {CSR_CTL_WORD_0B0140B8, CSR_CTL_WORD_0B0140C4, CSR_CTL_WORD_0B0140C0, CSR_CTL_BYTE_0B0110EC, CSR_CTL_WORD_0B0140B4, CSR_ENGINE_POSITION_LOW, CSR_ENGINE_POSITION_HIGH}) {
      Regs.Poke({Node, kAll, Csr}, Marker(Node, kAll, Csr));
    }
    const uint8_t First = (uint8_t)(Node & ~1);
    Regs.Poke({First, 0, CSR_SOCKET_WORD_080240D8}, Marker(First, 0, CSR_SOCKET_WORD_080240D8));
    Regs.Poke({First, (uint8_t)(Node & 1), CSR_CTL_WORD_030040AC}, Marker(First, Node & 1, CSR_CTL_WORD_030040AC));
    for (uint8_t Channel = 0; Channel < 4; Channel++) {
      for (uint32_t Index = 0; Index < 4; Index++) {
        Regs.Poke({Node, Channel, CSR_RANK_ERROR_COUNTER_BASE + 4 * Index}, Marker(Node, Channel, CSR_RANK_ERROR_COUNTER_BASE + 4 * Index));
        Regs.Poke({Node, Channel, CSR_CH_WORD_0C01411C + 4 * Index}, Marker(Node, Channel, CSR_CH_WORD_0C01411C + 4 * Index));
      }
      Regs.Poke({Node, Channel, CSR_CH_WORD_0C014138}, Marker(Node, Channel, CSR_CH_WORD_0C014138));
    }
  }
  uint32_t Peek(uint8_t Node, uint8_t Channel, uint32_t Csr) { return Emu().Registers().Peek({Node, Channel, Csr}); }
  std::map<std::u16string, std::vector<uint8_t>> ChunkImages() {
    std::map<std::u16string, std::vector<uint8_t>> Images;
    for (const emu::MemoryConfigChunkInfo &Info : emu::ListMemoryConfigChunks(Vars())) Images[Info.name] = Stored(Images.size());
    return Images;
  }
  size_t ChunkSetCalls() {
    size_t Count = 0;
    for (const VariableStore::Call &Call : Vars().Calls()) Count += Call.op == VariableStore::Op::Set;
    return Count;
  }
};

// Offsets a refresh of one-controller node Node (socket Node / 2) writes, engine included.
std::set<size_t> FieldsOf(unsigned Socket, unsigned Controller, const std::vector<unsigned> &SocketChannels) {
  std::set<size_t> Offsets;
  auto AddWord = [&](size_t Offset, size_t Width = 4) {
    for (size_t Byte = 0; Byte < Width; Byte++) Offsets.insert(Offset + Byte);
  };
  const size_t M = SavedControllerOffset(Socket, Controller);
  for (size_t Field : {33720u, 33724u, 33729u, 33733u, 33742u, 33746u, 33750u}) AddWord(M + Field);
  AddWord(M + 33728, 1);
  AddWord(SavedSocketRegisterOffset(Socket));
  for (unsigned Channel : SocketChannels) {
    const size_t C = SavedChannelOffset(Socket, Channel);
    AddWord(C + 7695);
    for (size_t Index = 0; Index < 4; Index++) {
      AddWord(C + 7699 + 4 * Index);
      AddWord(C + 7715 + 4 * Index);
    }
  }
  AddWord(emu::kSavedMemConfigCrcOffset, 2);
  return Offsets;
}

TEST_F(S3EntryRefreshTest, RegistersOfEveryEnabledNodeLandAtTheirOffsets) {
  BootPlatform(DefaultPlatform());
  std::vector<uint8_t> Before = SavedBlock();
  for (size_t Offset = 0; Offset < Before.size(); Offset += 97) Before[Offset] ^= 0x3C;  // pass-through bytes
  emu::SealSavedMemConfig(Before);
  Plant(Before);
  PokeNodeRegisters(0);
  PokeNodeRegisters(2);
  Emu().Registers().Poke({0, kAll, CSR_ENGINE_CONTROL}, 0x80000123u);  // node 0's engine runs
  Emu().Registers().Poke({2, kAll, CSR_ENGINE_CONTROL}, 0x00000123u);  // node 2's is stopped

  EnterS3();
  std::vector<uint8_t> After = SavedBlock();

  EXPECT_EQ(emu::StoredSavedMemConfigCrc(After), emu::SavedMemConfigCrc(After));
  EXPECT_EQ(Peek(0, kAll, CSR_ENGINE_CONTROL), 0x00000123u) << "the running engine is stopped";
  for (uint8_t Node : {0, 2}) {
    const unsigned Socket = Node / 2;
    const size_t M = SavedControllerOffset(Socket, 0);
    EXPECT_EQ(Word(After, M + 33742), Peek(Node, kAll, CSR_CTL_WORD_0B0140B8));
    EXPECT_EQ(Word(After, M + 33750), Peek(Node, kAll, CSR_CTL_WORD_0B0140C4));
    EXPECT_EQ(Word(After, M + 33746), Peek(Node, kAll, CSR_CTL_WORD_0B0140C0));
    EXPECT_EQ(Word(After, M + 33733), Peek(Node, kAll, CSR_CTL_WORD_0B0140B4));
    EXPECT_EQ(After[M + 33728], (uint8_t)Peek(Node, kAll, CSR_CTL_BYTE_0B0110EC));
    EXPECT_EQ(Word(After, M + 33729), Peek(Node, 0, CSR_CTL_WORD_030040AC));
    EXPECT_EQ(Word(After, SavedSocketRegisterOffset(Socket)), Peek(Node, 0, CSR_SOCKET_WORD_080240D8));
    for (uint8_t Channel = 0; Channel < 4; Channel++) {
      const size_t C = SavedChannelOffset(Socket, Channel);
      EXPECT_EQ(Word(After, C + 7695), Peek(Node, Channel, CSR_CH_WORD_0C014138));
      for (uint32_t Index = 0; Index < 4; Index++) {
        EXPECT_EQ(Word(After, C + 7699 + 4 * Index), Peek(Node, Channel, CSR_RANK_ERROR_COUNTER_BASE + 4 * Index));
        EXPECT_EQ(Word(After, C + 7715 + 4 * Index), Peek(Node, Channel, CSR_CH_WORD_0C01411C + 4 * Index));
      }
    }
  }
  const size_t Engine0 = SavedControllerOffset(0, 0), Engine1 = SavedControllerOffset(1, 0);
  EXPECT_EQ(Word(After, Engine0 + 33720), Peek(0, kAll, CSR_ENGINE_POSITION_LOW));
  EXPECT_EQ(Word(After, Engine0 + 33724), Peek(0, kAll, CSR_ENGINE_POSITION_HIGH));
  EXPECT_EQ(Word(After, Engine1 + 33720), Word(Before, Engine1 + 33720)) << "a stopped engine keeps the positions";
  EXPECT_EQ(Word(After, Engine1 + 33724), Word(Before, Engine1 + 33724));

  // Nothing else moved: no tag was set this boot, so the tag bytes stay as well.
  std::set<size_t> Written = FieldsOf(0, 0, {0, 1, 2, 3});
  std::set<size_t> Socket1 = FieldsOf(1, 0, {0, 1, 2, 3});
  Written.insert(Socket1.begin(), Socket1.end());
  for (size_t Offset = 0; Offset < After.size(); Offset++) {
    if (!Written.count(Offset)) ASSERT_EQ(After[Offset], Before[Offset]) << "offset " << Offset;
  }
}

TEST_F(S3EntryRefreshTest, ChangedSecondReadTakesThePairOnceMore) {
  BootPlatform(DefaultPlatform());
  uint32_t C4 = 0x100, C0 = 0x10;
  Emu().Registers().OnRead({0, kAll, CSR_CTL_WORD_0B0140C4}, [&](const CsrKey &, uint32_t) { return C4 += 0x100; });
  Emu().Registers().OnRead({0, kAll, CSR_CTL_WORD_0B0140C0}, [&](const CsrKey &, uint32_t) { return C0 += 0x10; });
  EnterS3();
  std::vector<uint8_t> After = SavedBlock();
  const size_t M = SavedControllerOffset(0, 0);
  EXPECT_EQ(Word(After, M + 33750), 0x400u);  // reads 0x200, 0x300 (differs), 0x400
  EXPECT_EQ(Word(After, M + 33746), 0x30u);   // reads 0x20, 0x30
}

TEST_F(S3EntryRefreshTest, StableSecondReadTakesThePairOnce) {
  BootPlatform(DefaultPlatform());
  Emu().Registers().ClearLog();
  EnterS3();
  EXPECT_EQ(Emu().Registers().Reads({0, kAll, CSR_CTL_WORD_0B0140C4}), 2u);
  EXPECT_EQ(Emu().Registers().Reads({0, kAll, CSR_CTL_WORD_0B0140C0}), 1u);
}

PlatformModel SplitSocketZero(bool WithSecondController) {
  PlatformModel Model = DefaultPlatform();
  emu::NodeModel *Node0 = Model.Node(0);
  Node0->controllerMode = CONTROLLER_MODE_SPLIT;
  if (WithSecondController) {
    emu::NodeModel Node1 = *Node0;
    Node1.node = 1;
    Model.nodes.insert(Model.nodes.begin() + 1, Node1);
  }
  return Model;
}

TEST_F(S3EntryRefreshTest, ChannelWithoutSocketChannelIsLeftAlone) {
  BootPlatform(SplitSocketZero(false));
  PokeNodeRegisters(0);
  std::vector<uint8_t> Before = SavedBlock();
  Emu().Registers().ClearLog();
  EnterS3();
  std::vector<uint8_t> After = SavedBlock();
  for (uint8_t Channel : {2, 3}) {
    EXPECT_EQ(Emu().Registers().Reads({0, Channel, CSR_RANK_ERROR_COUNTER_BASE}), 0u);
    EXPECT_EQ(Emu().Registers().Reads({0, Channel, CSR_CH_WORD_0C014138}), 0u);
  }
  for (unsigned SocketChannel : {2u, 3u}) {
    const size_t C = SavedChannelOffset(0, SocketChannel);
    EXPECT_TRUE(std::equal(Before.begin() + C, Before.begin() + C + 8422, After.begin() + C)) << SocketChannel;
  }
  EXPECT_EQ(Word(After, SavedChannelOffset(0, 1) + 7695), Peek(0, 1, CSR_CH_WORD_0C014138));
}

// Controller 1's fields overlap the socket word in two-controller mode; the later write wins.
TEST_F(S3EntryRefreshTest, ControllerOneFieldsOverwriteTheSocketWord) {
  BootPlatform(SplitSocketZero(true));
  PokeNodeRegisters(0);
  PokeNodeRegisters(1);
  Emu().Registers().Poke({0, 0, CSR_SOCKET_WORD_080240D8}, 0xAABBCCDDu);
  Emu().Registers().Poke({1, kAll, CSR_CTL_BYTE_0B0110EC}, 0x000000E7u);
  Emu().Registers().Poke({0, 1, CSR_CTL_WORD_030040AC}, 0x11223344u);
  EnterS3();
  std::vector<uint8_t> After = SavedBlock();
  const size_t P = SavedSocketRegisterOffset(0);
  ASSERT_EQ(SavedControllerOffset(0, 1) + 33728, P + 1);
  EXPECT_EQ(After[P], 0xDD);
  EXPECT_EQ(After[P + 1], 0xE7);  // controller 1's byte register
  EXPECT_EQ(Word(After, P + 2), 0x11223344u);  // controller 1's word from the socket register
  EXPECT_EQ(emu::StoredSavedMemConfigCrc(After), emu::SavedMemConfigCrc(After));
}

EFI_STATUS RequestTag(Emulator &Emu, uint8_t Node, uint8_t *Tagged) {
  Emulator::SmmScope Scope(Emu);
  return Emu.Services()->RequestDeviceTag(Node, 0, Tagged);
}

TEST_F(S3EntryRefreshTest, DeviceTagSurvivesS3AndReboot) {
  const std::string Nvram = (std::filesystem::temp_directory_path() /
                             ("orvik-s3-" + std::to_string(::getpid()) + "-tag.nvram")).string();
  std::filesystem::remove(Nvram);
  EmulatorOptions Options;
  Options.nvramPath = Nvram;
  BootPlatform(DefaultPlatform(), Options);
  // Logical rank 5 of node 0 channel 1 (DIMM 1 rank 1) overflowed on device 5.
  Emu().Registers().Poke({0, 1, CSR_RANK_OVERFLOW_STATUS}, 1u << 5);
  Emu().Registers().Poke({0, 1, DeviceTagCsr(5)}, 5);
  uint8_t Tagged = 0;
  ASSERT_EQ(RequestTag(Emu(), 0, &Tagged), EFI_SUCCESS);
  ASSERT_EQ(Tagged, 1);
  const uint8_t Tag = (uint8_t)Peek(0, 1, DeviceTagCsr(5));
  ASSERT_EQ(Tag & 0x80, 0x80);
  Emu().Registers().Poke({0, 1, CSR_RANK_ERROR_COUNTER_BASE + 8}, 0x00070003u);
  EnterS3();

  session_.reset();  // the next boot reads what the previous one stored
  BootPlatform(DefaultPlatform(), Options);
  std::vector<uint8_t> Block = SavedBlock();
  const size_t Rank = SavedRankOffset(0, 1, 1, 1);
  EXPECT_EQ(Block[Rank + 204], 5);  // its tag index
  EXPECT_EQ(Block[Rank + 210], Tag);
  EXPECT_EQ(Block[SavedRankOffset(0, 1, 1, 0) + 210], 0) << "an untagged rank stays untagged";
  EXPECT_EQ(Word(Block, SavedChannelOffset(0, 1) + 7699 + 8), 0x00070003u);
  EXPECT_EQ(emu::StoredSavedMemConfigCrc(Block), emu::SavedMemConfigCrc(Block));
  std::filesystem::remove(Nvram);
}

// Nothing in this driver sets the channel tag mode or the tagged flag, and a rank's tag only
// this boot's tagging sets: the previous boot's tags are kept.
TEST_F(S3EntryRefreshTest, StoredTagsAreKeptWhenNothingWasTaggedThisBoot) {
  PlatformModel Model = DefaultPlatform();
  emu::SavedRankOverride Rank;
  Rank.socket = 0, Rank.channel = 0, Rank.dimm = 0, Rank.rank = 1, Rank.tag = 0x93;
  Model.memoryConfig.ranks.push_back(Rank);
  emu::SavedChannelOverride Channel;
  Channel.socket = 0, Channel.channel = 0, Channel.tagMode = 2, Channel.tagged = 1, Channel.taggedDevice = 7;
  Model.memoryConfig.channels.push_back(Channel);
  BootPlatform(Model);
  EnterS3();
  std::vector<uint8_t> Block = SavedBlock();
  EXPECT_EQ(Block[SavedRankOffset(0, 0, 0, 1) + 210], 0x93);
  EXPECT_EQ(Block[SavedChannelOffset(0, 0) + 39], 2);
  EXPECT_EQ(Block[SavedChannelOffset(0, 0) + 7732], 1);
  EXPECT_EQ(Block[SavedChannelOffset(0, 0) + 7733], 7);
  EXPECT_GT(ChunkSetCalls(), 0u) << "the refresh did write";
}

TEST_F(S3EntryRefreshTest, TagIndexBeyondTheRanksIsSkipped) {
  PlatformModel Model = DefaultPlatform();
  // Index 29 on channel 0 would reach channel 1's RankTag[5], the rank tagged below.
  const struct {
    uint8_t channel, dimm, rank, tagIndex;
  } Ranks[] = {{0, 0, 0, 29}, {1, 0, 0, 8}, {1, 0, 1, 9}, {1, 1, 0, 255}};
  for (const auto &Planted : Ranks) {
    emu::SavedRankOverride Rank;
    Rank.socket = 0, Rank.channel = Planted.channel, Rank.dimm = Planted.dimm, Rank.rank = Planted.rank;
    Rank.tagIndex = Planted.tagIndex, Rank.tag = 0x42;
    Model.memoryConfig.ranks.push_back(Rank);
  }
  BootPlatform(Model);
  Emu().Registers().Poke({0, 1, CSR_RANK_OVERFLOW_STATUS}, 1u << 5);
  Emu().Registers().Poke({0, 1, DeviceTagCsr(5)}, 9);
  uint8_t Tagged = 0;
  ASSERT_EQ(RequestTag(Emu(), 0, &Tagged), EFI_SUCCESS);
  EnterS3();
  std::vector<uint8_t> Block = SavedBlock();
  EXPECT_EQ(Block[SavedRankOffset(0, 0, 0, 0) + 210], 0x42);
  EXPECT_EQ(Block[SavedRankOffset(0, 1, 0, 0) + 210], 0x42);
  EXPECT_EQ(Block[SavedRankOffset(0, 1, 0, 1) + 210], 0x42);
  EXPECT_EQ(Block[SavedRankOffset(0, 1, 1, 0) + 210], 0x42);
  EXPECT_EQ(Block[SavedRankOffset(0, 1, 1, 1) + 210], (uint8_t)Peek(0, 1, DeviceTagCsr(5)));
}

struct CorruptionCase {
  const char *name;
  void (*damage)(std::vector<uint8_t> &Chunk);
};
void PrintTo(const CorruptionCase &Case, std::ostream *Out) { *Out << Case.name; }

class S3CorruptChunkTest : public S3EntryRefreshTest, public ::testing::WithParamInterface<CorruptionCase> {};

TEST_P(S3CorruptChunkTest, RefreshEndsQuietlyAndLeavesTheStore) {
  BootPlatform(DefaultPlatform());
  std::vector<uint8_t> Chunk = Stored(3);
  GetParam().damage(Chunk);
  Vars().Put(emu::MemoryConfigChunkName(3), gMemoryConfigVariableGuid, emu::kMemoryConfigAttributes, Chunk);
  PokeNodeRegisters(0);
  const auto Before = ChunkImages();
  const size_t Live = LiveBlocks();
  Vars().ClearCalls();

  EnterS3();
  EXPECT_EQ(ChunkImages(), Before);
  EXPECT_EQ(ChunkSetCalls(), 0u);
  EXPECT_EQ(LiveBlocks(), Live);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, S3CorruptChunkTest,
    ::testing::Values(
        CorruptionCase{"FlippedBytes",
                       [](std::vector<uint8_t> &C) {
                         for (size_t Index = 12; Index < C.size(); Index += 5) C[Index] ^= 0xA5;
                       }},
        CorruptionCase{"FlippedTail", [](std::vector<uint8_t> &C) { C[C.size() - 3] ^= 0x10; }},
        CorruptionCase{"Truncated", [](std::vector<uint8_t> &C) { C.resize(C.size() / 2); }},
        CorruptionCase{"InflatedUncompressedSize", [](std::vector<uint8_t> &C) { C[6] = (uint8_t)(C[6] + 1); }},
        CorruptionCase{"InflatedCompressedSize", [](std::vector<uint8_t> &C) { C[1] = (uint8_t)(C[1] + 1); }}),
    [](const auto &Info) { return std::string(Info.param.name); });

TEST_F(S3EntryRefreshTest, BlockWithWrongCrcIsLeftAsStored) {
  BootPlatform(DefaultPlatform());
  std::vector<uint8_t> Block = SavedBlock();
  Block[SavedChannelOffset(0, 0) + 100] ^= 1;  // changed after the CRC was taken
  Plant(Block);
  PokeNodeRegisters(0);
  const auto Before = ChunkImages();
  EnterS3();
  EXPECT_EQ(ChunkImages(), Before);
  EXPECT_EQ(ChunkSetCalls(), 0u);
}

TEST_F(S3EntryRefreshTest, RuntimeServicesLookupIsRetriedOnEveryEntry) {
  BootPlatform(DefaultPlatform());
  void *Table = Emu().SmmConfigurationTables().Find(gSmmRuntimeServicesTableGuid);
  ASSERT_NE(Table, nullptr);
  ASSERT_EQ(Emu().SmmConfigurationTables().Install(&gSmmRuntimeServicesTableGuid, nullptr), EFI_SUCCESS);
  Vars().ClearCalls();
  EnterS3();
  EXPECT_TRUE(Vars().Calls().empty());
  ASSERT_EQ(Emu().SmmConfigurationTables().Install(&gSmmRuntimeServicesTableGuid, Table), EFI_SUCCESS);
  PokeNodeRegisters(0);
  EnterS3();
  EXPECT_GT(ChunkSetCalls(), 0u);
  EXPECT_EQ(Word(SavedBlock(), SavedChannelOffset(0, 2) + 7695), Peek(0, 2, CSR_CH_WORD_0C014138));
}

TEST_F(S3EntryRefreshTest, NoBlockOutlivesTheHandlerOnAnyPath) {
  // One chunk: every kind of block the handler takes, in the fewest allocations.
  PlatformModel Model = DefaultPlatform();
  Model.memoryConfig.chunkSize = emu::kSavedMemConfigSize;
  BootPlatform(Model);
  EnterS3();  // from here on every refresh writes the same bytes, so a partial write-back is whole
  const size_t Live = LiveBlocks();
  for (uint64_t Nth = 1;; Nth++) {
    Emu().Pool().ClearFaultInjection();
    Emu().Pool().FailAllocationNumber(Emu().Pool().AllocationCalls() + Nth);
    const uint64_t Before = Emu().Pool().AllocationCalls();
    EnterS3();
    ASSERT_EQ(LiveBlocks(), Live) << "allocation " << Nth;
    std::vector<uint8_t> Block = SavedBlock();
    EXPECT_EQ(emu::StoredSavedMemConfigCrc(Block), emu::SavedMemConfigCrc(Block)) << "allocation " << Nth;
    if (Emu().Pool().AllocationCalls() - Before < Nth) break;
  }
  Emu().Pool().ClearFaultInjection();
  EXPECT_TRUE(Emu().Pool().Faults().empty());
}

TEST_F(S3EntryRefreshTest, DecompressionServiceIsInstalledWithoutSleepDispatch) {
  EmulatorOptions Options;
  Options.omitProtocols.push_back(gEfiSmmSxDispatch2ProtocolGuid);
  BootPlatform(DefaultPlatform(), Options);
  EXPECT_EQ(Emu().SmmProtocols().Count(gEfiDecompressProtocolGuid), 1u);
  Vars().ClearCalls();
  Emu().EnterSleepState(SxS3);
  EXPECT_TRUE(Vars().Calls().empty());
}

}  // namespace
}  // namespace orvik::persistence_test
