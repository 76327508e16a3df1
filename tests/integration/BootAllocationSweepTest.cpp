// Boot with the Nth pool allocation refused, for every N the boot reaches: an entry that
// fails publishes nothing and leaves no block; one that succeeds (an allocation whose result
// initialisation does not depend on) leaves no damaged block; a later boot succeeds either way.
#include <gtest/gtest.h>

#include "driver/base/Guids.h"
#include "emulator/host/EfiStatusName.h"
#include "emulator/model/PlatformFile.h"
#include "tests/mailbox/MailboxRig.h"

namespace orvik {
namespace {

using emu::Emulator;
using emu::EmulatorOptions;

struct Outcome {
  EFI_STATUS status;
  bool published;
  size_t liveBlocks;
  size_t softwareSmis;
  size_t sleepHandlers;
  bool poolClean;
};

Outcome BootWith(const emu::PlatformModel &model, uint64_t failNumber, uint64_t *calls = nullptr) {
  EmulatorOptions options;
  options.faults.calls.push_back(emu::AllocationCallFault(failNumber));
  Emulator emu(model, options);
  Outcome o{};
  o.status = emu.Boot();
  o.published = emu.Services() != nullptr || emu.SmmProtocols().Count(gRasServiceProtocolGuid) != 0;
  o.liveBlocks = emu.Pool().LiveBlocks().size();
  o.softwareSmis = emu.Smi().SoftwareValues().size();
  o.sleepHandlers = emu.Smi().SleepHandlerCount(SxS3, SxEntry);
  o.poolClean = emu.Pool().CheckCanaries() && emu.Pool().Faults().empty();
  if (calls != nullptr) *calls = emu.Pool().AllocationCalls();
  return o;
}

class BootAllocationSweep : public ::testing::TestWithParam<const char *> {};

TEST_P(BootAllocationSweep, EveryRefusedAllocationFailsCleanlyOrStillPublishes) {
  const emu::PlatformModel model = std::string(GetParam()) == "mailbox" ? mailboxtest::MailboxPlatform()
                                                                        : emu::LoadDefaultPlatform();
  uint64_t calls = 0;
  const Outcome clean = BootWith(model, 0, &calls);
  ASSERT_EQ(clean.status, EFI_SUCCESS);
  ASSERT_GT(calls, 0u);
  for (uint64_t n = 1; n <= calls; n++) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(calls));
    const Outcome o = BootWith(model, n);
    EXPECT_TRUE(o.poolClean);
    if (EFI_ERROR(o.status)) {
      EXPECT_EQ(o.status, EFI_OUT_OF_RESOURCES) << emu::EfiStatusName(o.status);
      EXPECT_FALSE(o.published);
      EXPECT_EQ(o.liveBlocks, 0u);
      EXPECT_EQ(o.softwareSmis, 0u);
      EXPECT_EQ(o.sleepHandlers, 0u);
    } else {
      EXPECT_TRUE(o.published);
      EXPECT_LE(o.liveBlocks, clean.liveBlocks);
    }
    const Outcome later = BootWith(model, 0);
    EXPECT_EQ(later.status, EFI_SUCCESS);
    EXPECT_EQ(later.liveBlocks, clean.liveBlocks);
  }
}

INSTANTIATE_TEST_SUITE_P(Platforms, BootAllocationSweep, ::testing::Values("default", "mailbox"));

}  // namespace
}  // namespace orvik
