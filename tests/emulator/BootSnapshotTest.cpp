/*
 * Checks that a snapshot taken after boot can bring the machine back to that state, so one booted
 * machine can serve many rounds. Restore rewrites registers, variables and the driver's module
 * state, and is compared with copies taken independently of the snapshot. PoolAsTaken and
 * SmramAsTaken are used as questions about what a round left behind; the second test undoes its
 * own changes by hand before asking again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver/base/Guids.h"
#include "driver/base/ModuleState.h"
#include "driver/ras/NodeMask.h"
#include "emulator/BootSnapshot.h"
#include "tests/support/BootedPlatform.h"

namespace {

using orvik::emu::BootSnapshot;
using orvik::emu::CsrKey;

TEST(BootSnapshot, RestorePutsRegistersAndVariablesBackAsBooted) {
  auto booted = orvik::test::BootPlatform();
  ASSERT_EQ(booted.status, EFI_SUCCESS);
  auto &regs = booted->Registers();
  auto &vars = booted->Variables();
  const auto registersBefore = regs.Values();
  const auto variablesBefore = vars.All();
  // Module state is compared as raw bytes, so a variable added to it later is covered without
  // touching this test.
  const std::vector<uint8_t> stateBefore(RasModuleStateBase(), RasModuleStateBase() + RasModuleStateSize());
  // The rounds take the first entry of this map, which must therefore exist.
  ASSERT_FALSE(registersBefore.empty());
  BootSnapshot snapshot(*booted);

  // The second round shows that Restore leaves the snapshot usable and that changes made after a
  // restore are tracked again.
  for (int round = 0; round < 2; round++) {
    const CsrKey existing = registersBefore.begin()->first;
    regs.Poke(existing, 0xDEADBEEF);
    regs.Write(existing, 0x12345678);   // twice: the first old value is the one kept
    regs.Write({7, 3, 0x0C0FFFF0}, 1);  // a register the boot never stored
    // The key is copied, so it stays valid for both arguments once the entry is gone.
    const auto chunk = vars.All().begin()->first;
    vars.Erase(chunk.first, chunk.second);
    vars.Put(u"Extra", gMemoryConfigVariableGuid, 7, {1, 2, 3});
    booted->EnterSleepState(SxS3);  // the driver rewrites what it stores
    UINT32 pending = 1;
    UpdateNodeMask(0, NODE_MASK_SET_PENDING, &pending);  // module state the round changed

    snapshot.Restore();
    EXPECT_EQ(regs.Values(), registersBefore) << "round " << round;
    // One variable was erased and one added, so an unchanged count proves little alone. Together
    // with finding every old key below, it rules out a leftover such as Extra.
    EXPECT_EQ(vars.All().size(), variablesBefore.size()) << "round " << round;
    for (const auto &[key, value] : variablesBefore) {
      const auto *now = vars.Find(key.first, key.second);
      ASSERT_NE(now, nullptr);
      EXPECT_EQ(now->data, value.data);
      EXPECT_EQ(now->attributes, value.attributes);
    }
    EXPECT_TRUE(std::equal(stateBefore.begin(), stateBefore.end(), RasModuleStateBase())) << "round " << round;
    EXPECT_TRUE(snapshot.PoolAsTaken());
  }
}

TEST(BootSnapshot, PoolAndSmramChecksSeeWhatARoundLeftBehind) {
  auto booted = orvik::test::BootPlatform();
  ASSERT_EQ(booted.status, EFI_SUCCESS);
  BootSnapshot snapshot(*booted);
  EXPECT_TRUE(snapshot.PoolAsTaken());
  EXPECT_TRUE(snapshot.SmramAsTaken());
  uint8_t *live = reinterpret_cast<uint8_t *>(booted->Pool().LiveBlocks().front().address);
  // Flipping the same bits twice gives the old byte back, so the check must go true, false, true.
  // It therefore depends on content and not on whether a write took place.
  live[0] ^= 0x5A;
  EXPECT_FALSE(snapshot.SmramAsTaken());
  live[0] ^= 0x5A;
  EXPECT_TRUE(snapshot.SmramAsTaken());
  void *block = nullptr;
  ASSERT_EQ(booted->Pool().Allocate(EfiRuntimeServicesData, 64, &block), EFI_SUCCESS);
  EXPECT_FALSE(snapshot.PoolAsTaken()) << "a block outlived the round";
  ASSERT_EQ(booted->Pool().Free(block), EFI_SUCCESS);
  EXPECT_TRUE(snapshot.PoolAsTaken());
}

}  // namespace
