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
  EXPECT_EQ(emu::TakeHostFaults(),
            (std::vector<std::string>{"SetVariable: disk gone", "SmmAllocatePool: the emulator ran out of memory",
                                      "ReadCsr: the emulator failed"}));
}

}  // namespace
}  // namespace orvik
