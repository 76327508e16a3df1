// An exception inside an emulator service never reaches the driver: it becomes the service's
// failing result and a recorded fault.
#include <gtest/gtest.h>

#include <stdexcept>

#include "emulator/host/HostFaultLog.h"
#include "emulator/firmware/HostService.h"

namespace orvik {
namespace {

TEST(HostService, AnExceptionBecomesAFailingStatusAndARecordedFault) {
  emu::TakeHostFaults();
  EXPECT_EQ(emu::HostService("SetVariable", EFI_STATUS{EFI_DEVICE_ERROR},
                             []() -> EFI_STATUS { throw std::runtime_error("disk gone"); }),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(
      emu::HostService("SmmAllocatePool", EFI_STATUS{EFI_DEVICE_ERROR}, []() -> EFI_STATUS { throw std::bad_alloc(); }),
      EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(emu::HostService("ReadCsr", ~UINT64{0}, []() -> UINT64 { throw 7; }), ~UINT64{0});
  EXPECT_EQ(emu::HostService("ReadCsr", ~UINT64{0}, []() -> UINT64 { return 5; }), 5u);
  EXPECT_EQ(emu::TakeHostFaults(), (std::vector<std::string>{"SetVariable: disk gone", "ReadCsr: the emulator failed",
                                                             "SmmAllocatePool: the emulator ran out of memory"}));
  EXPECT_FALSE(emu::HostOutOfMemory());
}

// A driver that goes on calling a failing service (every CSR read of thousands of SMIs) gets
// one line per fault, with its count, and running out of memory is kept without allocating.
TEST(HostService, RepeatedFaultsAreCountedAndOutOfMemoryIsKeptOnce) {
  emu::TakeHostFaults();
  for (int i = 0; i < 3; i++) emu::HostService("ReadCsr", UINT64{0}, []() -> UINT64 { throw 7; });
  emu::HostService("WriteCsr", UINT64{0}, []() -> UINT64 { throw 7; });
  for (int i = 0; i < 1000; i++) emu::HostService("ReadCsr", UINT64{0}, []() -> UINT64 { throw std::bad_alloc(); });
  emu::HostService("WriteCsr", UINT64{0}, []() -> UINT64 { throw std::bad_alloc(); });
  EXPECT_TRUE(emu::HostOutOfMemory());
  EXPECT_EQ(emu::TakeHostFaults(),
            (std::vector<std::string>{"ReadCsr: the emulator failed (3 times)", "WriteCsr: the emulator failed",
                                      "ReadCsr: the emulator ran out of memory (and in 1000 service calls after it)"}));
}

}  // namespace
}  // namespace orvik
