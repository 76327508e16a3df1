/*
 * Boots the emulated platform and checks where the driver keeps its state: the module state
 * section must contain the address of the published table, and one reset must leave its every byte
 * zero.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/base/ModuleState.h"
#include "tests/support/BootedPlatform.h"

using namespace orvik;

namespace {

bool SectionHoldsPointer(const void *pointer) {
  const UINT8 *base = RasModuleStateBase();
  // Steps by the alignment of UINT64, so a pointer is found only at an aligned offset from the
  // base; the bound keeps the last read inside the section.
  for (UINTN offset = 0; offset + sizeof(UINT64) <= RasModuleStateSize(); offset += alignof(UINT64)) {
    UINT64 word;
    std::memcpy(&word, base + offset, sizeof(word));
    if (word == reinterpret_cast<UINT64>(pointer)) return true;
  }
  return false;
}

bool SectionIsZero() {
  const UINT8 *base = RasModuleStateBase();
  return std::all_of(base, base + RasModuleStateSize(), [](UINT8 byte) { return byte == 0; });
}

}  // namespace

TEST(ModuleState, BootedDriverKeepsItsStateInTheSectionAndOneClearResetsIt) {
  auto booted = test::BootPlatform();
  ASSERT_EQ(booted.status, EFI_SUCCESS);
  ASSERT_NE(booted.table, nullptr);
  EXPECT_GT(RasModuleStateSize(), 0u);
  // The driver keeps the table it published: that pointer is module state.
  EXPECT_TRUE(SectionHoldsPointer(booted.table));

  RasDriverResetState();
  EXPECT_TRUE(SectionIsZero());
}
