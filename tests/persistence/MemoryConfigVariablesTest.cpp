// The chunked variable store over the emulated variable service: how the run of chunks is
// walked in both directions, every way the walk ends, and that no pool block outlives a call.
#include <random>

#include "driver/base/MemoryHelpers.h"

#include "tests/persistence/PersistenceFixture.h"

namespace orvik::persistence_test {
namespace {

// The sum of kSizes: 1000 + 1000 + 500.
constexpr size_t kSum = 2500;
const std::vector<size_t> kSizes = {1000, 1000, 500};

// Each test starts with three compressed chunks holding 2500 bytes and an empty call log. The live
// block count is taken after planting, so TearDown measures only what the test's own calls left
// behind.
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
    // TearDown also runs after a failed SetUp, and emu_ stays null until a session exists.
    if (emu_) {
      EXPECT_EQ(LiveBlocks(), liveBefore_) << "a pool block outlived the call";
      EXPECT_TRUE(Emu().Pool().Faults().empty());
    }
  }
  std::vector<uint8_t> block_;
  size_t liveBefore_ = 0;
};

// One walk over the planted run with a requested size near its sum. The size decides where the
// walk ends, and the other fields say what must have happened by then.
struct WalkCase {
  const char *name;
  bool read;
  int64_t sizeDelta;  // Size = kSum + sizeDelta
  EFI_STATUS status;
  unsigned chunksDone;  // chunks moved before the walk ended
  // Gets of the chunk at index 3, which is not planted. It is looked for only when bytes are still
  // wanted after the first 2500.
  size_t probesOfFourth;
};
void PrintTo(const WalkCase &testCase, std::ostream *out) { *out << testCase.name; }

class MemoryConfigWalkTest : public MemoryConfigVariablesTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(MemoryConfigWalkTest, EndsAsTheStoredRunDictates) {
  const WalkCase &testCase = GetParam();
  // kSum is unsigned, so a negative delta wraps in the addition and still gives the right size:
  // 2500 - 2000 = 500.
  const uint64_t size = kSum + testCase.sizeDelta;
  // The byte past size is a guard: a read that runs over by one changes its 0xEE.
  std::vector<uint8_t> buffer(size + 1, 0xEE);
  std::vector<uint8_t> newContent = PatternBytes(size + 1, 9);
  std::vector<std::vector<uint8_t>> before = {Stored(0), Stored(1), Stored(2)};
  if (!testCase.read) buffer = newContent;

  EXPECT_EQ(Access(testCase.read, size, buffer.data()), testCase.status);

  // With size 2500 nothing is left after the third chunk and the fourth is not probed. With 2501
  // one byte is left, so one probe is made and finds nothing.
  EXPECT_EQ(GetCalls(3), testCase.probesOfFourth);
  size_t doneBytes = 0;
  for (unsigned index = 0; index < testCase.chunksDone; index++) doneBytes += kSizes[index];
  if (testCase.read) {
    // The chunks before the end are in the buffer, nothing else was written.
    std::vector<uint8_t> expected(size + 1, 0xEE);
    std::copy(block_.begin(), block_.begin() + doneBytes, expected.begin());
    EXPECT_EQ(buffer, expected);
  }
  for (unsigned index = 0; index < 3; index++) {
    const bool done = index < testCase.chunksDone;
    if (testCase.read) {
      EXPECT_EQ(SetCalls(index), 0u);
    } else {
      // Seed 9 gives every chunk other content than seed 1 did, so the stored bytes differ exactly
      // where a chunk was written.
      EXPECT_EQ(Stored(index) != before[index], done) << "chunk " << index;
      EXPECT_EQ(SetCalls(index), done ? 1u : 0u) << "chunk " << index;
    }
  }
}

// At 2499 the first two chunks take 2000 and the 499 left cannot hold the 500 of the third, hence
// a bad buffer size. At 2501 all three chunks are moved before the missing fourth is noticed. The
// write cases show that chunks stored before such an end stay written: nothing is rolled back.
INSTANTIATE_TEST_SUITE_P(Sizes, MemoryConfigWalkTest,
                         ::testing::Values(WalkCase{"ReadExactSum", true, 0, EFI_SUCCESS, 3, 0},
                                           WalkCase{"ReadOneShort", true, -1, EFI_BAD_BUFFER_SIZE, 2, 0},
                                           WalkCase{"ReadEndsInsideFirst", true, -2000, EFI_BAD_BUFFER_SIZE, 0, 0},
                                           WalkCase{"ReadOneOver", true, 1, EFI_NOT_FOUND, 3, 1},
                                           WalkCase{"WriteExactSum", false, 0, EFI_SUCCESS, 3, 0},
                                           WalkCase{"WriteOneShort", false, -1, EFI_BAD_BUFFER_SIZE, 2, 0},
                                           WalkCase{"WriteOneOver", false, 1, EFI_NOT_FOUND, 3, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// The arguments are checked before the first variable call, so the log cleared in SetUp must still
// be empty.
TEST_F(MemoryConfigVariablesTest, NullBufferOrZeroSizeTouchesNoVariable) {
  uint8_t byte = 0;
  for (bool read : {true, false}) {
    EXPECT_EQ(Access(read, kSum, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Access(read, 0, &byte), EFI_INVALID_PARAMETER);
  }
  EXPECT_TRUE(Vars().Calls().empty());
}

TEST_F(MemoryConfigVariablesTest, SingleChunkHoldsEverything) {
  PlantChunks(block_, {kSum});
  Vars().ClearCalls();
  std::vector<uint8_t> buffer(kSum);
  EXPECT_EQ(Access(true, kSum, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(buffer, block_);
  EXPECT_EQ(GetCalls(0), 2u);  // the probe and the read
  // The first chunk already met the requested size, so the walk ends without probing for another.
  EXPECT_EQ(GetCalls(1), 0u);
}

TEST_F(MemoryConfigVariablesTest, WrittenChunksReadBackToTheSameBytes) {
  std::vector<uint8_t> content = PatternBytes(kSum, 77);
  content[1500] = 0x5A;  // one odd byte inside the second chunk
  EXPECT_EQ(Access(false, kSum, content.data()), EFI_SUCCESS);
  std::vector<uint8_t> back(kSum);
  EXPECT_EQ(Access(true, kSum, back.data()), EFI_SUCCESS);
  EXPECT_EQ(back, content);
  for (const VariableStore::Call &call : Vars().Calls()) {
    if (call.op == VariableStore::Op::Set) {
      // A replaced chunk must also carry the driver's attributes, not just the new content.
      EXPECT_EQ(Vars().Find(call.name, gMemoryConfigVariableGuid)->attributes, MEMORY_CONFIG_VARIABLE_ATTRIBUTES);
    }
  }
  // Each chunk keeps its size: the store never re-cuts the run.
  std::vector<emu::MemoryConfigChunkInfo> chunks = emu::ListMemoryConfigChunks(Vars());
  ASSERT_EQ(chunks.size(), 3u);
  for (size_t index = 0; index < 3; index++) EXPECT_EQ(chunks[index].uncompressedSize, kSizes[index]);
}

// Bytes 1000 to 1999 are exactly the second chunk, and random data there does not compress. The
// write gives up before the store call, so the old second chunk survives and the third is not
// reached.
TEST_F(MemoryConfigVariablesTest, IncompressibleChunkIsNotWritten) {
  std::vector<uint8_t> content = block_;
  std::mt19937 random(7);
  for (size_t index = 1000; index < 2000; index++) content[index] = (uint8_t)random();
  std::vector<uint8_t> secondBefore = Stored(1), thirdBefore = Stored(2);

  EXPECT_EQ(Access(false, kSum, content.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Stored(1), secondBefore);
  EXPECT_EQ(Stored(2), thirdBefore);
  EXPECT_EQ(SetCalls(1), 0u);
}

TEST_F(MemoryConfigVariablesTest, OutOfResourcesOnceDeletesAndStoresAgain) {
  std::vector<uint8_t> content = PatternBytes(kSum, 40);
  // The fault refuses one store of chunk 1. The driver then deletes the variable and stores again,
  // and that second store goes through.
  Vars().InjectFault(VariableStore::Op::Set, emu::MemoryConfigChunkName(1), EFI_OUT_OF_RESOURCES, 1);
  EXPECT_EQ(Access(false, kSum, content.data()), EFI_SUCCESS);
  EXPECT_EQ(SetCalls(1), 3u);  // refused store, delete, store
  std::vector<uint8_t> back(kSum);
  EXPECT_EQ(Access(true, kSum, back.data()), EFI_SUCCESS);
  EXPECT_EQ(back, content);
}

TEST_F(MemoryConfigVariablesTest, OutOfResourcesTwiceLeavesTheChunkDeleted) {
  // The first chunk is stored again at the same size; the second grows past a full store.
  std::vector<uint8_t> content = block_;
  std::mt19937 random(11);
  for (size_t index = 1000; index < 1300; index++) content[index] = (uint8_t)random();
  // With the quota at the bytes in use, any growth is refused. Deleting the second chunk frees
  // only its old size, while its 300 random bytes make the new one larger, so the second store
  // fails too.
  Vars().SetQuota(Vars().UsedBytes());
  EXPECT_EQ(Access(false, kSum, content.data()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(SetCalls(0), 1u);
  EXPECT_EQ(SetCalls(1), 3u);  // refused store, delete, refused store
  // The delete is not undone, so this failure leaves a gap in the run.
  EXPECT_FALSE(Exists(1));
  EXPECT_EQ(SetCalls(2), 0u);  // the walk ended there
}

// The last character of the name is '0' plus the index, not a decimal number. Index 10 gives 0x30
// + 10 = 0x3A, which is a colon.
TEST_F(MemoryConfigVariablesTest, EleventhChunkEndsInColon) {
  std::vector<uint8_t> content = PatternBytes(1100, 3);
  PlantChunks(content, std::vector<size_t>(11, 100));
  Vars().ClearCalls();
  std::vector<uint8_t> buffer(1100);
  EXPECT_EQ(Access(true, 1100, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(buffer, content);
  EXPECT_EQ(Vars().CallCount(VariableStore::Op::Get, u"MemoryConfig:"), 2u);
  EXPECT_EQ(Vars().CallCount(VariableStore::Op::Get, u"MemoryConfig10"), 0u);
}

// A failed read of a chunk is judged by its own (unknown, so 0) size: with the previous
// chunk's 1000 bytes it would have been reported as a size mismatch.
TEST_F(MemoryConfigVariablesTest, FailedReadIsNotJudgedByThePreviousChunkSize) {
  // A chunk takes two Gets, the probe and the read, and the fault is for the read of chunk 2. At
  // that point 500 bytes are still wanted, so a leftover size of 1000 would exceed them and give
  // the wrong status.
  Vars().InjectFault(VariableStore::Op::Get, emu::MemoryConfigChunkName(2), EFI_DEVICE_ERROR, 1, 1);
  std::vector<uint8_t> buffer(kSum);
  EXPECT_EQ(Access(true, kSum, buffer.data()), EFI_DEVICE_ERROR);
}

// The run becomes 1000 + 0 + 1500, still 2500 bytes. A chunk of size 0 must not end the walk in
// either direction, and a write leaves its variable untouched.
TEST_F(MemoryConfigVariablesTest, EmptyChunkIsSkippedWhenWriting) {
  Vars().Put(emu::MemoryConfigChunkName(1), gMemoryConfigVariableGuid, emu::kMemoryConfigAttributes,
             emu::CompressMemoryConfigChunk(nullptr, 0));
  Vars().Put(emu::MemoryConfigChunkName(2), gMemoryConfigVariableGuid, emu::kMemoryConfigAttributes,
             emu::CompressMemoryConfigChunk(block_.data() + 1000, 1500));
  std::vector<uint8_t> empty = Stored(1);
  std::vector<uint8_t> content = PatternBytes(kSum, 61);
  EXPECT_EQ(Access(false, kSum, content.data()), EFI_SUCCESS);
  EXPECT_EQ(Stored(1), empty);
  EXPECT_EQ(SetCalls(1), 0u);
  std::vector<uint8_t> back(kSum);
  EXPECT_EQ(Access(true, kSum, back.data()), EFI_SUCCESS);
  EXPECT_EQ(back, content);
}

// The damage functions edit the raw stored bytes, header included. They are plain function
// pointers, so the lambdas given for them cannot capture anything.
struct DamageCase {
  const char *name;
  void (*damage)(std::vector<uint8_t> &chunk);
  EFI_STATUS status;
};
void PrintTo(const DamageCase &testCase, std::ostream *out) { *out << testCase.name; }

class MemoryConfigDamageTest : public MemoryConfigVariablesTest, public ::testing::WithParamInterface<DamageCase> {};

// The stored chunks are outside data: a chunk that contradicts itself ends the walk there.
TEST_P(MemoryConfigDamageTest, DamagedChunkEndsTheWalk) {
  // Chunk 2 is the last one, so the walk passes two good chunks first. In the write pass those two
  // are stored anew before the damage is met, and only chunk 2 must stay as it was.
  std::vector<uint8_t> chunk = Stored(2);
  GetParam().damage(chunk);
  Vars().Put(emu::MemoryConfigChunkName(2), gMemoryConfigVariableGuid, emu::kMemoryConfigAttributes, chunk);
  std::vector<uint8_t> buffer(kSum);
  for (bool read : {true, false}) {
    if (!read) buffer = PatternBytes(kSum, 5);
    EXPECT_EQ(Access(read, kSum, buffer.data()), GetParam().status) << (read ? "read" : "write");
    EXPECT_EQ(Stored(2), chunk);
  }
}

// A chunk starts with two little-endian 32-bit sizes, compressed at bytes 0 to 3 and uncompressed
// at 4 to 7, so 7 bytes are one short of a header. Raising byte 4 turns 500 into 501, one more
// than the 500 bytes still wanted, which is a size mismatch and not a malformed chunk.
INSTANTIATE_TEST_SUITE_P(
    Chunks, MemoryConfigDamageTest,
    ::testing::Values(
        DamageCase{"Truncated", [](std::vector<uint8_t> &c) { c.resize(c.size() - 3); }, EFI_INVALID_PARAMETER},
        DamageCase{"HeaderOnly", [](std::vector<uint8_t> &c) { c.resize(7); }, EFI_INVALID_PARAMETER},
        DamageCase{"CompressedSizeHuge", [](std::vector<uint8_t> &c) { c[3] = 0xFF; }, EFI_INVALID_PARAMETER},
        DamageCase{"UncompressedSizeInflated", [](std::vector<uint8_t> &c) { c[4] = (uint8_t)(c[4] + 1); },
                   EFI_BAD_BUFFER_SIZE},
        DamageCase{"UncompressedSizeHuge", [](std::vector<uint8_t> &c) { c[7] = 0x80; }, EFI_BAD_BUFFER_SIZE}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MemoryConfigVariablesTest, NoBlockOutlivesAFailedAllocation) {
  std::vector<uint8_t> buffer(kSum);
  for (bool read : {true, false}) {
    // Fail each allocation of the call in turn until a call needs no more than were failed.
    for (uint64_t nth = 1;; nth++) {
      Emu().Pool().ClearFaultInjection();
      // The pool counts allocations from boot, so the calls made so far are added to reach the nth
      // one of this access.
      Emu().Pool().FailAllocationNumber(Emu().Pool().AllocationCalls() + nth);
      const uint64_t before = Emu().Pool().AllocationCalls();
      EFI_STATUS status = Access(read, kSum, buffer.data());
      EXPECT_EQ(LiveBlocks(), liveBefore_) << (read ? "read" : "write") << ", allocation " << nth;
      // Fewer than nth allocations means the injected failure was never reached, so this access
      // ran undisturbed and must succeed. The last read therefore leaves the planted content in
      // buffer, and the write passes store those same bytes.
      if (Emu().Pool().AllocationCalls() - before < nth) {
        EXPECT_EQ(status, EFI_SUCCESS);
        break;
      }
      // the encoder may get by with a smaller item buffer; anything else is out of resources
      EXPECT_TRUE(status == EFI_OUT_OF_RESOURCES || status == EFI_SUCCESS) << "allocation " << nth;
    }
  }
  Emu().Pool().ClearFaultInjection();
}

TEST_F(MemoryConfigVariablesTest, MissingDecompressionServiceIsAProtocolError) {
  for (const emu::ProtocolDatabase::Instance &instance : Emu().SmmProtocols().Instances()) {
    if (CompareGuid(&instance.protocol, &gEfiDecompressProtocolGuid)) {
      ASSERT_EQ(Emu().SmmProtocols().Uninstall(instance.handle, &gEfiDecompressProtocolGuid, instance.interface),
                EFI_SUCCESS);
    }
  }
  std::vector<uint8_t> buffer(kSum);
  EXPECT_EQ(Access(true, kSum, buffer.data()), EFI_PROTOCOL_ERROR);
  // The protocol is looked up before any variable is touched, so a missing service costs no
  // variable call.
  EXPECT_TRUE(Vars().Calls().empty());
}

}  // namespace
}  // namespace orvik::persistence_test
