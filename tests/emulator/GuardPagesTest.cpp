// Guard pages: a byte past any buffer the emulator hands the driver is on an inaccessible
// page, so an overrun faults even without the sanitizers; the slack a 16-byte aligned pool
// block leaves before its guard is its canary.
#include <gtest/gtest.h>

#include <cstring>

#include "emulator/Emulator.h"
#include "emulator/firmware/GuardedBuffer.h"
#include "emulator/host/HostFaultLog.h"
#include "emulator/firmware/SmramPool.h"
#include "emulator/model/PlatformFile.h"

using orvik::emu::Emulator;
using orvik::emu::GuardedBuffer;
using orvik::emu::SmramPool;

namespace {

// Reads one byte the sanitizers do not see, so only the page protection can stop it.
__attribute__((no_sanitize("address"), noinline)) uint8_t ReadByteAt(const volatile uint8_t *p) { return *p; }

TEST(GuardPages, GuardedBufferEndsAgainstAnInaccessiblePage) {
  for (size_t size : {size_t{1}, size_t{6}, size_t{598}, size_t{4096}, size_t{4097}}) {
    GuardedBuffer buffer(size);
    std::memset(buffer.data(), 0x5A, size);
    EXPECT_EQ(ReadByteAt(buffer.data() + size - 1), 0x5A);
    EXPECT_EQ((reinterpret_cast<uintptr_t>(buffer.data()) + size) % GuardedBuffer::PageSize(), 0u);
    EXPECT_DEATH(ReadByteAt(buffer.data() + size), "") << size;
  }
}

TEST(GuardPages, PoolBlockOverrunFaultsAndSlackIsTheCanary) {
  SmramPool pool(1 << 20, true);
  void *block = nullptr;
  ASSERT_EQ(pool.Allocate(EfiRuntimeServicesData, 100, &block), EFI_SUCCESS);
  uint8_t *bytes = static_cast<uint8_t *>(block);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % SmramPool::kAlignment, 0u);
  EXPECT_DEATH(ReadByteAt(bytes + 112), "");
  // Bytes 100..111 are the slack: a write there is caught on free.
  reinterpret_cast<volatile uint8_t *>(bytes)[0] = 1;
  std::vector<uint8_t> image = pool.Image();  // reads around the guard page
  EXPECT_EQ(image.size(), pool.Size());
  EXPECT_EQ(pool.Free(block), EFI_SUCCESS);
  EXPECT_TRUE(pool.Faults().empty());
  // The same block again, in the same place: its guard still faults.
  ASSERT_EQ(pool.Allocate(EfiRuntimeServicesData, 100, &block), EFI_SUCCESS);
  ASSERT_EQ(block, bytes);
  EXPECT_DEATH(ReadByteAt(bytes + 112), "");
  EXPECT_EQ(pool.Free(block), EFI_SUCCESS);
  // The space merges back and the old guard is lifted: the whole range is one block again.
  ASSERT_EQ(pool.Allocate(EfiRuntimeServicesData, pool.Size() - GuardedBuffer::PageSize(), &block), EFI_SUCCESS);
  EXPECT_EQ(ReadByteAt(bytes + 112), 0xA5);
  std::memset(block, 0, pool.Size() - GuardedBuffer::PageSize());
  EXPECT_EQ(pool.Image(), pool.Image());
  EXPECT_EQ(pool.Free(block), EFI_SUCCESS);
}

TEST(GuardPages, EmulatorGuardsTheSharedAreaAndBootPool) {
  Emulator emu(orvik::emu::LoadDefaultPlatform());
  ASSERT_TRUE(emu.Options().guardPages);
  ASSERT_TRUE(emu.Pool().Guarded());
  uint8_t *outside = static_cast<uint8_t *>(emu.AllocateOutsideSmram(40));
  EXPECT_DEATH(ReadByteAt(outside + 40), "");
  void *boot = nullptr;
  ASSERT_EQ(emu.AllocateBootPool(24, &boot), EFI_SUCCESS);
  EXPECT_DEATH(ReadByteAt(static_cast<uint8_t *>(boot) + 24), "");
  EXPECT_EQ(emu.FreeBootPool(boot), EFI_SUCCESS);
  EXPECT_EQ(emu.LiveBootPoolBlocks(), 0u);
}

}  // namespace

namespace {

uint8_t *gOverrunBlock = nullptr;

// An SMI handler that keeps a 100-byte pool block and writes three bytes past its end.
// Unchecked by the sanitizers, as the uninstrumented firmware image would be.
__attribute__((no_sanitize("address"))) EFI_STATUS EFIAPI OverrunningHandler(EFI_HANDLE, CONST VOID *, VOID *,
                                                                             UINTN *) {
  void *block = nullptr;
  EFI_STATUS status = orvik::emu::Emulator::Current()->Smst()->SmmAllocatePool(EfiRuntimeServicesData, 100, &block);
  if (EFI_ERROR(status)) return status;
  gOverrunBlock = static_cast<uint8_t *>(block);
  for (int i = 100; i < 103; i++) reinterpret_cast<volatile uint8_t *>(gOverrunBlock)[i] = 0;
  return EFI_SUCCESS;
}

TEST(GuardPages, ShortOverrunIntoTheSlackIsCaughtRightAfterTheSmi) {
  Emulator emu(orvik::emu::LoadDefaultPlatform());
  ASSERT_EQ(emu.Boot(), EFI_SUCCESS);
  orvik::emu::TakeHostFaults();
  EFI_SMM_SW_REGISTER_CONTEXT context{0x7E};
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(emu.Smi().RegisterSoftware(OverrunningHandler, &context, &handle), EFI_SUCCESS);
  ASSERT_EQ(emu.RaiseSoftwareSmi(0x7E), EFI_SUCCESS);
  // Found while the block is still allocated, and reported once however often it is checked.
  ASSERT_EQ(emu.Pool().Faults().size(), 1u);
  EXPECT_NE(emu.Pool().Faults()[0].find("(100 bytes, allocation"), std::string::npos) << emu.Pool().Faults()[0];
  const std::vector<std::string> faults = orvik::emu::TakeHostFaults();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].rfind("SMRAM pool: canary damaged after block ", 0), 0u) << faults[0];
  EXPECT_NE(faults[0].find("the driver wrote past its end (found after an SMI handler)"), std::string::npos)
      << faults[0];
  emu.CheckGuards("a check");
  EXPECT_TRUE(orvik::emu::TakeHostFaults().empty());
  EXPECT_EQ(emu.Pool().Free(gOverrunBlock), EFI_SUCCESS);
  EXPECT_EQ(emu.Pool().Faults().size(), 1u);
}

// A service the host calls inside an SmmScope (as the session's translate and reverse do) is
// checked when the outermost scope closes, not only at the next SMI.
__attribute__((no_sanitize("address"))) void WriteOneBytePast(VOID *block, size_t size) {
  reinterpret_cast<volatile uint8_t *>(block)[size] = 0;
}

TEST(GuardPages, OverrunDuringAServiceCallIsCaughtWhenTheCallReturns) {
  Emulator emu(orvik::emu::LoadDefaultPlatform());
  ASSERT_EQ(emu.Boot(), EFI_SUCCESS);
  orvik::emu::TakeHostFaults();
  VOID *block = nullptr;
  {
    Emulator::SmmScope outer(emu);
    ASSERT_EQ(emu.Smst()->SmmAllocatePool(EfiRuntimeServicesData, 100, &block), EFI_SUCCESS);
    {
      Emulator::SmmScope inner(emu);
      WriteOneBytePast(block, 100);
    }
    EXPECT_TRUE(orvik::emu::TakeHostFaults().empty()) << "checked only when the outermost call returns";
  }
  const std::vector<std::string> faults = orvik::emu::TakeHostFaults();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("(found after a service call)"), std::string::npos) << faults[0];
  EXPECT_EQ(emu.Pool().Free(block), EFI_SUCCESS);
}

}  // namespace
