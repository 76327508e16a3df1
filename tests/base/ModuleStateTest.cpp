#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/base/ModuleState.h"
#include "tests/support/BootedPlatform.h"

using namespace orvik;

namespace {

bool SectionHoldsPointer(const void *Pointer) {
  const UINT8 *Base = RasModuleStateBase();
  for (UINTN Offset = 0; Offset + sizeof(UINT64) <= RasModuleStateSize(); Offset += alignof(UINT64)) {
    UINT64 Word;
    std::memcpy(&Word, Base + Offset, sizeof(Word));
    if (Word == reinterpret_cast<UINT64>(Pointer)) return true;
  }
  return false;
}

bool SectionIsZero() {
  const UINT8 *Base = RasModuleStateBase();
  return std::all_of(Base, Base + RasModuleStateSize(), [](UINT8 Byte) { return Byte == 0; });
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
