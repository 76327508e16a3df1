// The chunked variable store over the emulated variable service: how the run of chunks is
// walked in both directions, every way the walk ends, and that no pool block outlives a call.
#include <random>

#include "driver/base/MemoryHelpers.h"

#include "tests/persistence/PersistenceFixture.h"

namespace orvik::persistence_test {
namespace {

constexpr size_t kSum = 2500;
const std::vector<size_t> kSizes = {1000, 1000, 500};

class MemoryConfigVariablesTest : public PersistenceTest {
 protected:
  void SetUp() override {
    BootPlatform(DefaultPlatform());
    block_ = PatternBytes(kSum, 1);
    PlantChunks(block_, kSizes);
    Vars().ClearCalls();
    liveBefore_ = LiveBlocks();
  }
  void TearDown() override {
    if (emu_) {
      EXPECT_EQ(LiveBlocks(), liveBefore_) << "a pool block outlived the call";
      EXPECT_TRUE(Emu().Pool().Faults().empty());
    }
  }
  std::vector<uint8_t> block_;
  size_t liveBefore_ = 0;
};

struct WalkCase {
  const char *name;
  bool read;
  int64_t sizeDelta;  // Size = kSum + sizeDelta
  EFI_STATUS status;
  unsigned chunksDone;  // chunks moved before the walk ended
  size_t probesOfFourth;
};
void PrintTo(const WalkCase &Case, std::ostream *Out) { *Out << Case.name; }

class MemoryConfigWalkTest : public MemoryConfigVariablesTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(MemoryConfigWalkTest, EndsAsTheStoredRunDictates) {
  const WalkCase &Case = GetParam();
  const uint64_t Size = kSum + Case.sizeDelta;
  std::vector<uint8_t> Buffer(Size + 1, 0xEE);
  std::vector<uint8_t> NewContent = PatternBytes(Size + 1, 9);
  std::vector<std::vector<uint8_t>> Before = {Stored(0), Stored(1), Stored(2)};
  if (!Case.read) Buffer = NewContent;

  EXPECT_EQ(Access(Case.read, Size, Buffer.data()), Case.status);

  EXPECT_EQ(GetCalls(3), Case.probesOfFourth);
  size_t DoneBytes = 0;
  for (unsigned Index = 0; Index < Case.chunksDone; Index++) DoneBytes += kSizes[Index];
  if (Case.read) {
    // The chunks before the end are in the buffer, nothing else was written.
    std::vector<uint8_t> Expected(Size + 1, 0xEE);
    std::copy(block_.begin(), block_.begin() + DoneBytes, Expected.begin());
    EXPECT_EQ(Buffer, Expected);
  }
  for (unsigned Index = 0; Index < 3; Index++) {
    const bool Done = Index < Case.chunksDone;
    if (Case.read) {
      EXPECT_EQ(SetCalls(Index), 0u);
    } else {
      EXPECT_EQ(Stored(Index) != Before[Index], Done) << "chunk " << Index;
      EXPECT_EQ(SetCalls(Index), Done ? 1u : 0u) << "chunk " << Index;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MemoryConfigWalkTest,
    ::testing::Values(WalkCase{"ReadExactSum", true, 0, EFI_SUCCESS, 3, 0},
                      WalkCase{"ReadOneShort", true, -1, EFI_BAD_BUFFER_SIZE, 2, 0},
                      WalkCase{"ReadEndsInsideFirst", true, -2000, EFI_BAD_BUFFER_SIZE, 0, 0},
                      WalkCase{"ReadOneOver", true, 1, EFI_NOT_FOUND, 3, 1},
                      WalkCase{"WriteExactSum", false, 0, EFI_SUCCESS, 3, 0},
                      WalkCase{"WriteOneShort", false, -1, EFI_BAD_BUFFER_SIZE, 2, 0},
                      WalkCase{"WriteOneOver", false, 1, EFI_NOT_FOUND, 3, 1}),
    [](const auto &Info) { return std::string(Info.param.name); });

TEST_F(MemoryConfigVariablesTest, NullBufferOrZeroSizeTouchesNoVariable) {
  uint8_t Byte = 0;
  for (bool Read : {true, false}) {
    EXPECT_EQ(Access(Read, kSum, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Access(Read, 0, &Byte), EFI_INVALID_PARAMETER);
  }
  EXPECT_TRUE(Vars().Calls().empty());
}

TEST_F(MemoryConfigVariablesTest, SingleChunkHoldsEverything) {
  PlantChunks(block_, {kSum});
  Vars().ClearCalls();
  std::vector<uint8_t> Buffer(kSum);
  EXPECT_EQ(Access(true, kSum, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Buffer, block_);
  EXPECT_EQ(GetCalls(0), 2u);  // the probe and the read
  EXPECT_EQ(GetCalls(1), 0u);
}

TEST_F(MemoryConfigVariablesTest, WrittenChunksReadBackToTheSameBytes) {
  std::vector<uint8_t> Content = PatternBytes(kSum, 77);
  Content[1500] = 0x5A;  // one odd byte inside the second chunk
  EXPECT_EQ(Access(false, kSum, Content.data()), EFI_SUCCESS);
  std::vector<uint8_t> Back(kSum);
  EXPECT_EQ(Access(true, kSum, Back.data()), EFI_SUCCESS);
  EXPECT_EQ(Back, Content);
  for (const VariableStore::Call &Call : Vars().Calls()) {
    if (Call.op == VariableStore::Op::Set) {
      EXPECT_EQ(Vars().Find(Call.name, gMemoryConfigVariableGuid)->attributes, MEMORY_CONFIG_VARIABLE_ATTRIBUTES);
    }
  }
  // Each chunk keeps its size: the store never re-cuts the run.
  std::vector<emu::MemoryConfigChunkInfo> Chunks = emu::ListMemoryConfigChunks(Vars());
  ASSERT_EQ(Chunks.size(), 3u);
  for (size_t Index = 0; Index < 3; Index++) EXPECT_EQ(Chunks[Index].uncompressedSize, kSizes[Index]);
}

TEST_F(MemoryConfigVariablesTest, IncompressibleChunkIsNotWritten) {
  std::vector<uint8_t> Content = block_;
  std::mt19937 Random(7);
  for (size_t Index = 1000; Index < 2000; Index++) Content[Index] = (uint8_t)Random();
  std::vector<uint8_t> SecondBefore = Stored(1), ThirdBefore = Stored(2);

  EXPECT_EQ(Access(false, kSum, Content.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Stored(1), SecondBefore);
  EXPECT_EQ(Stored(2), ThirdBefore);
  EXPECT_EQ(SetCalls(1), 0u);
}

TEST_F(MemoryConfigVariablesTest, OutOfResourcesOnceDeletesAndStoresAgain) {
  std::vector<uint8_t> Content = PatternBytes(kSum, 40);
  Vars().InjectFault(VariableStore::Op::Set, emu::MemoryConfigChunkName(1), EFI_OUT_OF_RESOURCES, 1);
  EXPECT_EQ(Access(false, kSum, Content.data()), EFI_SUCCESS);
  EXPECT_EQ(SetCalls(1), 3u);  // refused store, delete, store
  std::vector<uint8_t> Back(kSum);
  EXPECT_EQ(Access(true, kSum, Back.data()), EFI_SUCCESS);
  EXPECT_EQ(Back, Content);
}

TEST_F(MemoryConfigVariablesTest, OutOfResourcesTwiceLeavesTheChunkDeleted) {
  // The first chunk is stored again at the same size; the second grows past a full store.
  std::vector<uint8_t> Content = block_;
  std::mt19937 Random(11);
  for (size_t Index = 1000; Index < 1300; Index++) Content[Index] = (uint8_t)Random();
  Vars().SetQuota(Vars().UsedBytes());
  EXPECT_EQ(Access(false, kSum, Content.data()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(SetCalls(0), 1u);
  EXPECT_EQ(SetCalls(1), 3u);  // refused store, delete, refused store
  EXPECT_FALSE(Exists(1));
  EXPECT_EQ(SetCalls(2), 0u);  // the walk ended there
}

TEST_F(MemoryConfigVariablesTest, EleventhChunkEndsInColon) {
  std::vector<uint8_t> Content = PatternBytes(1100, 3);
  PlantChunks(Content, std::vector<size_t>(11, 100));
  Vars().ClearCalls();
  std::vector<uint8_t> Buffer(1100);
  EXPECT_EQ(Access(true, 1100, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Buffer, Content);
  EXPECT_EQ(Vars().CallCount(VariableStore::Op::Get, u"MemoryConfig:"), 2u);
  EXPECT_EQ(Vars().CallCount(VariableStore::Op::Get, u"MemoryConfig10"), 0u);
}

// A failed read of a chunk is judged by its own (unknown, so 0) size: with the previous
// chunk's 1000 bytes it would have been reported as a size mismatch.
TEST_F(MemoryConfigVariablesTest, FailedReadIsNotJudgedByThePreviousChunkSize) {
  Vars().InjectFault(VariableStore::Op::Get, emu::MemoryConfigChunkName(2), EFI_DEVICE_ERROR, 1, 1);
  std::vector<uint8_t> Buffer(kSum);
  EXPECT_EQ(Access(true, kSum, Buffer.data()), EFI_DEVICE_ERROR);
}

TEST_F(MemoryConfigVariablesTest, EmptyChunkIsSkippedWhenWriting) {
  Vars().Put(emu::MemoryConfigChunkName(1), gMemoryConfigVariableGuid, emu::kMemoryConfigAttributes,
             emu::CompressMemoryConfigChunk(nullptr, 0));
  Vars().Put(emu::MemoryConfigChunkName(2), gMemoryConfigVariableGuid, emu::kMemoryConfigAttributes,
             emu::CompressMemoryConfigChunk(block_.data() + 1000, 1500));
  std::vector<uint8_t> Empty = Stored(1);
  std::vector<uint8_t> Content = PatternBytes(kSum, 61);
  EXPECT_EQ(Access(false, kSum, Content.data()), EFI_SUCCESS);
  EXPECT_EQ(Stored(1), Empty);
  EXPECT_EQ(SetCalls(1), 0u);
  std::vector<uint8_t> Back(kSum);
  EXPECT_EQ(Access(true, kSum, Back.data()), EFI_SUCCESS);
  EXPECT_EQ(Back, Content);
}

struct DamageCase {
  const char *name;
  void (*damage)(std::vector<uint8_t> &Chunk);
  EFI_STATUS status;
};
void PrintTo(const DamageCase &Case, std::ostream *Out) { *Out << Case.name; }

class MemoryConfigDamageTest : public MemoryConfigVariablesTest, public ::testing::WithParamInterface<DamageCase> {};

// The stored chunks are outside data: a chunk that contradicts itself ends the walk there.
TEST_P(MemoryConfigDamageTest, DamagedChunkEndsTheWalk) {
  std::vector<uint8_t> Chunk = Stored(2);
  GetParam().damage(Chunk);
  Vars().Put(emu::MemoryConfigChunkName(2), gMemoryConfigVariableGuid, emu::kMemoryConfigAttributes, Chunk);
  std::vector<uint8_t> Buffer(kSum);
  for (bool Read : {true, false}) {
    if (!Read) Buffer = PatternBytes(kSum, 5);
    EXPECT_EQ(Access(Read, kSum, Buffer.data()), GetParam().status) << (Read ? "read" : "write");
    EXPECT_EQ(Stored(2), Chunk);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, MemoryConfigDamageTest,
    ::testing::Values(
        DamageCase{"Truncated", [](std::vector<uint8_t> &C) { C.resize(C.size() - 3); }, EFI_INVALID_PARAMETER},
        DamageCase{"HeaderOnly", [](std::vector<uint8_t> &C) { C.resize(7); }, EFI_INVALID_PARAMETER},
        DamageCase{"CompressedSizeHuge", [](std::vector<uint8_t> &C) { C[3] = 0xFF; }, EFI_INVALID_PARAMETER},
        DamageCase{"UncompressedSizeInflated", [](std::vector<uint8_t> &C) { C[4] = (uint8_t)(C[4] + 1); },
                   EFI_BAD_BUFFER_SIZE},
        DamageCase{"UncompressedSizeHuge", [](std::vector<uint8_t> &C) { C[7] = 0x80; }, EFI_BAD_BUFFER_SIZE}),
    [](const auto &Info) { return std::string(Info.param.name); });

TEST_F(MemoryConfigVariablesTest, NoBlockOutlivesAFailedAllocation) {
  std::vector<uint8_t> Buffer(kSum);
  for (bool Read : {true, false}) {
    // Fail each allocation of the call in turn until a call needs no more than were failed.
    for (uint64_t Nth = 1;; Nth++) {
      Emu().Pool().ClearFaultInjection();
      Emu().Pool().FailAllocationNumber(Emu().Pool().AllocationCalls() + Nth);
      const uint64_t Before = Emu().Pool().AllocationCalls();
      EFI_STATUS Status = Access(Read, kSum, Buffer.data());
      EXPECT_EQ(LiveBlocks(), liveBefore_) << (Read ? "read" : "write") << ", allocation " << Nth;
      if (Emu().Pool().AllocationCalls() - Before < Nth) {
        EXPECT_EQ(Status, EFI_SUCCESS);
        break;
      }
      // the encoder may get by with a smaller item buffer; anything else is out of resources
      EXPECT_TRUE(Status == EFI_OUT_OF_RESOURCES || Status == EFI_SUCCESS) << "allocation " << Nth;
    }
  }
  Emu().Pool().ClearFaultInjection();
}

TEST_F(MemoryConfigVariablesTest, MissingDecompressionServiceIsAProtocolError) {
  for (const emu::ProtocolDatabase::Instance &Instance : Emu().SmmProtocols().Instances()) {
    if (CompareGuid(&Instance.protocol, &gEfiDecompressProtocolGuid)) {
      ASSERT_EQ(Emu().SmmProtocols().Uninstall(Instance.handle, &gEfiDecompressProtocolGuid, Instance.interface),
                EFI_SUCCESS);
    }
  }
  std::vector<uint8_t> Buffer(kSum);
  EXPECT_EQ(Access(true, kSum, Buffer.data()), EFI_PROTOCOL_ERROR);
  EXPECT_TRUE(Vars().Calls().empty());
}

}  // namespace
}  // namespace orvik::persistence_test
