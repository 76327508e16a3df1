// Boot with the Nth pool allocation refused, for every N the boot reaches: an entry that
// fails publishes nothing and leaves no block; one that succeeds (an allocation whose result
// initialisation does not depend on) leaves no damaged block; a later boot succeeds either way.
#include <gtest/gtest.h>

#include "driver/base/Guids.h"
#include "emulator/EfiStatusName.h"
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

Outcome BootWith(const emu::PlatformModel &Model, uint64_t FailNumber, uint64_t *Calls = nullptr) {
  EmulatorOptions Options;
  Options.failAllocationNumber = FailNumber;
  Emulator Emu(Model, Options);
  Outcome O{};
  O.status = Emu.Boot();
  O.published = Emu.Services() != nullptr || Emu.SmmProtocols().Count(gRasServiceProtocolGuid) != 0;
  O.liveBlocks = Emu.Pool().LiveBlocks().size();
  O.softwareSmis = Emu.Smi().SoftwareValues().size();
  O.sleepHandlers = Emu.Smi().SleepHandlerCount(SxS3, SxEntry);
  O.poolClean = Emu.Pool().CheckCanaries() && Emu.Pool().Faults().empty();
  if (Calls != nullptr) *Calls = Emu.Pool().AllocationCalls();
  return O;
}

class BootAllocationSweep : public ::testing::TestWithParam<const char *> {};

TEST_P(BootAllocationSweep, EveryRefusedAllocation) {
  const emu::PlatformModel Model =
      std::string(GetParam()) == "mailbox" ? mailboxtest::MailboxPlatform() : emu::LoadDefaultPlatform();
  uint64_t Calls = 0;
  const Outcome Clean = BootWith(Model, 0, &Calls);
  ASSERT_EQ(Clean.status, EFI_SUCCESS);
  ASSERT_GT(Calls, 0u);
  for (uint64_t N = 1; N <= Calls; N++) {
    SCOPED_TRACE("allocation " + std::to_string(N) + " of " + std::to_string(Calls));
    const Outcome O = BootWith(Model, N);
    EXPECT_TRUE(O.poolClean);
    if (EFI_ERROR(O.status)) {
      EXPECT_EQ(O.status, EFI_OUT_OF_RESOURCES) << emu::EfiStatusName(O.status);
      EXPECT_FALSE(O.published);
      EXPECT_EQ(O.liveBlocks, 0u);
      EXPECT_EQ(O.softwareSmis, 0u);
      EXPECT_EQ(O.sleepHandlers, 0u);
    } else {
      EXPECT_TRUE(O.published);
      EXPECT_LE(O.liveBlocks, Clean.liveBlocks);
    }
    const Outcome Later = BootWith(Model, 0);
    EXPECT_EQ(Later.status, EFI_SUCCESS);
    EXPECT_EQ(Later.liveBlocks, Clean.liveBlocks);
  }
}

INSTANTIATE_TEST_SUITE_P(Platforms, BootAllocationSweep, ::testing::Values("default", "mailbox"));

}  // namespace
}  // namespace orvik
