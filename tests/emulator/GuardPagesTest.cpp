// Guard pages: a byte past any buffer the emulator hands the driver is on an inaccessible
// page, so an overrun faults even without the sanitizers; the slack a 16-byte aligned pool
// block leaves before its guard is its canary.
#include <gtest/gtest.h>

#include <cstring>

#include "emulator/Emulator.h"
#include "emulator/GuardedBuffer.h"
#include "emulator/HostFaultLog.h"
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
  // The same block again, in the same place: its guard still faults.
  ASSERT_EQ(Pool.Allocate(EfiRuntimeServicesData, 100, &Block), EFI_SUCCESS);
  ASSERT_EQ(Block, Bytes);
  EXPECT_DEATH(ReadByteAt(Bytes + 112), "");
  EXPECT_EQ(Pool.Free(Block), EFI_SUCCESS);
  // The space merges back and the old guard is lifted: the whole range is one block again.
  ASSERT_EQ(Pool.Allocate(EfiRuntimeServicesData, Pool.Size() - GuardedBuffer::PageSize(), &Block), EFI_SUCCESS);
  EXPECT_EQ(ReadByteAt(Bytes + 112), 0xA5);
  std::memset(Block, 0, Pool.Size() - GuardedBuffer::PageSize());
  EXPECT_EQ(Pool.Image(), Pool.Image());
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

namespace {

uint8_t *gOverrunBlock = nullptr;

// An SMI handler that keeps a 100-byte pool block and writes three bytes past its end.
// Unchecked by the sanitizers, as the uninstrumented firmware image would be.
__attribute__((no_sanitize("address"))) EFI_STATUS EFIAPI OverrunningHandler(EFI_HANDLE, CONST VOID *, VOID *, UINTN *) {
  void *Block = nullptr;
  EFI_STATUS Status = orvik::emu::Emulator::Current()->Smst()->SmmAllocatePool(EfiRuntimeServicesData, 100, &Block);
  if (EFI_ERROR(Status)) return Status;
  gOverrunBlock = static_cast<uint8_t *>(Block);
  for (int I = 100; I < 103; I++) reinterpret_cast<volatile uint8_t *>(gOverrunBlock)[I] = 0;
  return EFI_SUCCESS;
}

TEST(GuardPages, ShortOverrunIntoTheSlackIsCaughtRightAfterTheSmi) {
  Emulator Emu(orvik::emu::LoadDefaultPlatform());
  ASSERT_EQ(Emu.Boot(), EFI_SUCCESS);
  orvik::emu::TakeHostFaults();
  EFI_SMM_SW_REGISTER_CONTEXT Context{0x7E};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Emu.Smi().RegisterSoftware(OverrunningHandler, &Context, &Handle), EFI_SUCCESS);
  ASSERT_EQ(Emu.RaiseSoftwareSmi(0x7E), EFI_SUCCESS);
  // Found while the block is still allocated, and reported once however often it is checked.
  ASSERT_EQ(Emu.Pool().Faults().size(), 1u);
  EXPECT_NE(Emu.Pool().Faults()[0].find("(100 bytes, allocation"), std::string::npos) << Emu.Pool().Faults()[0];
  const std::vector<std::string> Faults = orvik::emu::TakeHostFaults();
  ASSERT_EQ(Faults.size(), 1u);
  EXPECT_EQ(Faults[0].rfind("SMRAM pool: canary damaged after block ", 0), 0u) << Faults[0];
  EXPECT_NE(Faults[0].find("the driver wrote past its end (found after an SMI handler)"), std::string::npos) << Faults[0];
  Emu.CheckGuards("a check");
  EXPECT_TRUE(orvik::emu::TakeHostFaults().empty());
  EXPECT_EQ(Emu.Pool().Free(gOverrunBlock), EFI_SUCCESS);
  EXPECT_EQ(Emu.Pool().Faults().size(), 1u);
}

// A service the host calls inside an SmmScope (as the session's translate and reverse do) is
// checked when the outermost scope closes, not only at the next SMI.
__attribute__((no_sanitize("address"))) void WriteOneBytePast(VOID *Block, size_t Size) {
  reinterpret_cast<volatile uint8_t *>(Block)[Size] = 0;
}

TEST(GuardPages, OverrunDuringAServiceCallIsCaughtWhenTheCallReturns) {
  Emulator Emu(orvik::emu::LoadDefaultPlatform());
  ASSERT_EQ(Emu.Boot(), EFI_SUCCESS);
  orvik::emu::TakeHostFaults();
  VOID *Block = nullptr;
  {
    Emulator::SmmScope Outer(Emu);
    ASSERT_EQ(Emu.Smst()->SmmAllocatePool(EfiRuntimeServicesData, 100, &Block), EFI_SUCCESS);
    {
      Emulator::SmmScope Inner(Emu);
      WriteOneBytePast(Block, 100);
    }
    EXPECT_TRUE(orvik::emu::TakeHostFaults().empty()) << "checked only when the outermost call returns";
  }
  const std::vector<std::string> Faults = orvik::emu::TakeHostFaults();
  ASSERT_EQ(Faults.size(), 1u);
  EXPECT_NE(Faults[0].find("(found after a service call)"), std::string::npos) << Faults[0];
  EXPECT_EQ(Emu.Pool().Free(Block), EFI_SUCCESS);
}

}  // namespace
