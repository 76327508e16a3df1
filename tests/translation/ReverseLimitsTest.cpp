// Configurations the forward decoder handles but the reverse search cannot undo, named with
// the reason, so that they never pass as silently skipped.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/BootedPlatform.h"
#include "tests/translation/TranslationSupport.h"

namespace orvik::test {
namespace {

// Three channel ways at 128-byte granularity: the forward slot counts 64-byte lines mod 3, but
// the reverse channel term steps by whole 128-byte units, so half of the lines come back to the
// wrong channel slot and the forward check rejects them.
TEST(ReverseLimits, ThreeWayInterleaveAt128BytesCannotAlwaysBeReversed) {
  emu::PlatformModel model = PlatformFromFile("three-way-interleave");
  for (emu::ControllerLayout &c : model.layout.controllers) {
    if (c.node == 0) c.granularity = 128;
  }
  BootedPlatform booted = Boot(model);
  ASSERT_NE(booted.table, nullptr);
  emu::AddressMap map = emu::BuildAddressMap(model);
  const emu::RangePlan &range = map.ranges.front();
  ASSERT_EQ(range.channels.size(), 3u);
  std::mt19937_64 random(3);
  int reversed = 0, rejected = 0;
  for (int i = 0; i < 200; i++) {
    uint64_t address = (range.base + random() % (range.end - range.base)) & ~0x3Full;
    DimmLocation found;
    ASSERT_EQ(Forward(booted.table, address, found), EFI_SUCCESS);
    ASSERT_EQ(found, FieldsOfRankAddress(model, *emu::LocateAddress(model, map, address)));
    uint64_t back = 0;
    EFI_STATUS status = Reverse(booted.table, found, back);
    if (status == EFI_SUCCESS) {
      EXPECT_EQ(back, address);
      reversed++;
    } else {
      EXPECT_EQ(status, EFI_INVALID_PARAMETER);
      rejected++;
    }
  }
  EXPECT_GT(reversed, 0);
  EXPECT_GT(rejected, 0);
}

}  // namespace
}  // namespace orvik::test
