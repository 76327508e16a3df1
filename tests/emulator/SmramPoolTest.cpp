#include <gtest/gtest.h>

#include "emulator/firmware/SmramPool.h"

using orvik::emu::SmramPool;

TEST(SmramPoolTracking, ReportsLiveBlocksAndReusesFreedSpace) {
  SmramPool pool(1 << 16);
  void *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(pool.Allocate(EfiRuntimeServicesData, 100, &a), EFI_SUCCESS);
  ASSERT_EQ(pool.Allocate(EfiRuntimeServicesData, 200, &b), EFI_SUCCESS);
  EXPECT_TRUE(pool.Contains(a, 100));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % SmramPool::kAlignment, 0u);
  auto live = pool.LiveBlocks();
  ASSERT_EQ(live.size(), 2u);
  // Sizes are the requested ones, 100 + 200 = 300; alignment padding and canaries are left out.
  EXPECT_EQ(live[0].size + live[1].size, 300u);
  EXPECT_EQ(pool.Free(a), EFI_SUCCESS);
  EXPECT_EQ(pool.Free(b), EFI_SUCCESS);
  EXPECT_TRUE(pool.LiveBlocks().empty());
  // Freed neighbours merge: the whole arena can be handed out again.
  ASSERT_EQ(pool.Allocate(EfiRuntimeServicesData, (1 << 16) - SmramPool::kCanarySize, &c), EFI_SUCCESS);
  EXPECT_EQ(pool.Free(c), EFI_SUCCESS);
  EXPECT_TRUE(pool.Faults().empty());
}

TEST(SmramPoolTracking, InjectedFailuresRefuseOnlyTheirAllocationsAndAreCounted) {
  SmramPool pool(1 << 16);
  pool.FailAllocationNumber(2);
  pool.FailAllocationsOfSize(24);
  void *p = nullptr;
  EXPECT_EQ(pool.Allocate(EfiRuntimeServicesData, 8, &p), EFI_SUCCESS);
  EXPECT_EQ(pool.Allocate(EfiRuntimeServicesData, 8, &p), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(pool.Allocate(EfiRuntimeServicesData, 24, &p), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(pool.Allocate(EfiRuntimeServicesData, 8, &p), EFI_SUCCESS);
  EXPECT_EQ(pool.Allocate(EfiRuntimeServicesData, 1 << 17, &p), EFI_OUT_OF_RESOURCES);  // does not fit
  EXPECT_EQ(pool.Allocate(EfiRuntimeServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pool.AllocationCalls(), 6u);
  EXPECT_EQ(pool.FailedAllocations(), 4u);
  EXPECT_EQ(pool.LiveBlocks().size(), 2u);
}

// A service caller's records sit in SMRAM beside the driver's blocks without moving the driver's
// allocation numbers, so a fault aimed at the driver's Nth allocation still hits it.
TEST(SmramPoolTracking, CallerBlocksAreNotTheDriversAllocations) {
  SmramPool pool(1 << 16);
  pool.FailAllocationNumber(1);
  pool.FailAllocationsOfSize(4);
  void *record = nullptr, *p = nullptr;
  ASSERT_EQ(pool.AllocateForCaller(4, &record), EFI_SUCCESS);
  EXPECT_TRUE(pool.Contains(record, 4));
  EXPECT_EQ(pool.Allocate(EfiRuntimeServicesData, 8, &p), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(pool.AllocationCalls(), 1u);
  EXPECT_EQ(pool.FreeForCaller(record), EFI_SUCCESS);
  EXPECT_EQ(pool.FreeCalls(), 0u);
  EXPECT_TRUE(pool.LiveBlocks().empty());
  EXPECT_EQ(pool.AllocateForCaller(1 << 17, &record), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(record, nullptr);
  EXPECT_TRUE(pool.Faults().empty());
}

TEST(SmramPoolTracking, BadFreeIsRefusedAndRecorded) {
  SmramPool pool(1 << 16);
  void *p = nullptr;
  ASSERT_EQ(pool.Allocate(EfiRuntimeServicesData, 32, &p), EFI_SUCCESS);
  EXPECT_EQ(pool.Free(static_cast<uint8_t *>(p) + 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pool.Free(p), EFI_SUCCESS);
  EXPECT_EQ(pool.Free(p), EFI_INVALID_PARAMETER);  // double free
  EXPECT_EQ(pool.Faults().size(), 2u);
}

#if defined(__SANITIZE_ADDRESS__)
#define ORVIK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIK_TEST_ASAN 1
#endif
#endif
#if !defined(ORVIK_TEST_ASAN)
// Under AddressSanitizer the canary is poisoned and the overrun itself is reported instead.
TEST(SmramPoolTracking, OverrunDamagesCanary) {
  SmramPool pool(1 << 16);
  void *p = nullptr;
  ASSERT_EQ(pool.Allocate(EfiRuntimeServicesData, 10, &p), EFI_SUCCESS);
  EXPECT_TRUE(pool.CheckCanaries());
  static_cast<volatile uint8_t *>(p)[10] = 0;  // one byte past the end
  EXPECT_FALSE(pool.CheckCanaries());
  pool.Free(p);
  // Found by the check; the free does not report the same block again.
  ASSERT_EQ(pool.Faults().size(), 1u);
  EXPECT_NE(pool.Faults()[0].find("canary"), std::string::npos);
  EXPECT_NE(pool.Faults()[0].find("allocation 1"), std::string::npos) << pool.Faults()[0];
  // A caller's record is checked the same way and named as the caller's.
  ASSERT_EQ(pool.AllocateForCaller(1, &p), EFI_SUCCESS);
  static_cast<volatile uint8_t *>(p)[1] = 0;
  EXPECT_FALSE(pool.CheckCanaries());
  ASSERT_EQ(pool.Faults().size(), 2u);
  EXPECT_NE(pool.Faults()[1].find("caller's record 1"), std::string::npos) << pool.Faults()[1];
  pool.FreeForCaller(p);
}
#endif
