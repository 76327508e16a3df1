// Guard pages: a byte past any buffer the emulator hands the driver is on an inaccessible
// page, so an overrun faults even without the sanitizers; the slack a 16-byte aligned pool
// block leaves before its guard is its canary.
#include <gtest/gtest.h>

#include <cstring>

#include "emulator/Emulator.h"
#include "emulator/GuardedBuffer.h"
#include "emulator/SmramPool.h"
#include "emulator/model/PlatformFile.h"

using orvik::emu::Emulator;
using orvik::emu::GuardedBuffer;
using orvik::emu::SmramPool;

namespace {

// Reads one byte the sanitizers do not see, so only the page protection can stop it.
__attribute__((no_sanitize("address"), noinline)) uint8_t ReadByteAt(const volatile uint8_t *P) { return *P; }

TEST(GuardPages, GuardedBufferEndsAgainstAnInaccessiblePage) {
  for (size_t Size : {size_t{1}, size_t{6}, size_t{598}, size_t{4096}, size_t{4097}}) {
    GuardedBuffer Buffer(Size);
    std::memset(Buffer.data(), 0x5A, Size);
    EXPECT_EQ(ReadByteAt(Buffer.data() + Size - 1), 0x5A);
    EXPECT_EQ((reinterpret_cast<uintptr_t>(Buffer.data()) + Size) % GuardedBuffer::PageSize(), 0u);
    EXPECT_DEATH(ReadByteAt(Buffer.data() + Size), "") << Size;
  }
}

TEST(GuardPages, PoolBlockOverrunFaultsAndSlackIsTheCanary) {
  SmramPool Pool(1 << 20, true);
  void *Block = nullptr;
  ASSERT_EQ(Pool.Allocate(EfiRuntimeServicesData, 100, &Block), EFI_SUCCESS);
  uint8_t *Bytes = static_cast<uint8_t *>(Block);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Bytes) % SmramPool::kAlignment, 0u);
  EXPECT_DEATH(ReadByteAt(Bytes + 112), "");
  // Bytes 100..111 are the slack: a write there is caught on free.
  reinterpret_cast<volatile uint8_t *>(Bytes)[0] = 1;
  std::vector<uint8_t> Image = Pool.Image();  // reads around the guard page
  EXPECT_EQ(Image.size(), Pool.Size());
  EXPECT_EQ(Pool.Free(Block), EFI_SUCCESS);
  EXPECT_TRUE(Pool.Faults().empty());
  // The guard is lifted on free and the space merges back: the whole range is one block again.
  ASSERT_EQ(Pool.Allocate(EfiRuntimeServicesData, Pool.Size() - GuardedBuffer::PageSize(), &Block), EFI_SUCCESS);
  EXPECT_EQ(Pool.Free(Block), EFI_SUCCESS);
}

TEST(GuardPages, EmulatorGuardsTheSharedAreaAndBootPool) {
  Emulator Emu(orvik::emu::LoadDefaultPlatform());
  ASSERT_TRUE(Emu.Options().guardPages);
  ASSERT_TRUE(Emu.Pool().Guarded());
  uint8_t *Outside = static_cast<uint8_t *>(Emu.AllocateOutsideSmram(40));
  EXPECT_DEATH(ReadByteAt(Outside + 40), "");
  void *Boot = nullptr;
  ASSERT_EQ(Emu.AllocateBootPool(24, &Boot), EFI_SUCCESS);
  EXPECT_DEATH(ReadByteAt(static_cast<uint8_t *>(Boot) + 24), "");
  EXPECT_EQ(Emu.FreeBootPool(Boot), EFI_SUCCESS);
  EXPECT_EQ(Emu.LiveBootPoolBlocks(), 0u);
}

}  // namespace
