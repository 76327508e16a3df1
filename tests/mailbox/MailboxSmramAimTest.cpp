// Shared-area pointers aimed at the parts of SMRAM beyond the pool: the driver's own module
// variables, its loaded image, the stack its handlers run on. Each is refused with
// EFI_ACCESS_DENIED and nothing there or in the shared area changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/base/ModuleState.h"
#include "driver/mailbox/CounterAccumulator.h"
#include "tests/mailbox/MailboxRig.h"

namespace orvik::mailboxtest {
namespace {

// Runs every test once per driver named by the parameter: an empty string is the driver linked
// into the test, any other value the path of an image to load.
class MailboxSmramAim : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // Must be set before Boot, which builds the session from these options.
    Rig.options.imagePath = GetParam();
    ASSERT_EQ(Rig.Boot(MailboxPlatform(), 0x04), EFI_SUCCESS);
  }
  // The bytes of SMRAM beyond the pool a refused request must leave alone.
  std::vector<uint8_t> DriverState() const {
    // With a loaded image the whole image is compared, code and variables alike; the linked driver
    // has no image, so its module state region stands in.
    const uint8_t *base = Rig.emu->Image() != nullptr ? static_cast<const uint8_t *>(Rig.emu->Image()->Base())
                                                      : RasModuleStateBase();
    const size_t size = Rig.emu->Image() != nullptr ? Rig.emu->Image()->Size() : RasModuleStateSize();
    return std::vector<uint8_t>(base, base + size);
  }
  // Aims one pointer at a time, so the other stays good and the refusal can be put down to the
  // address under test.
  void ExpectRefused(const char *what, uint64_t address) {
    const uint64_t good = reinterpret_cast<uint64_t>(Rig.area->request);
    for (size_t field : {offsetof(RAS_SHARED_AREA, Request), offsetof(RAS_SHARED_AREA, CommandBlock)}) {
      Rig.Write64(field, address);
      Rig.Cmd().Signature = 3;
      Rig.Cmd().Function = MAILBOX_BLOCK_FUNCTION_SET_STATE;
      Rig.Req().Status = 0x01;
      // Taken after the bad pointer is written, so the comparison expects that pointer to be still
      // there.
      const std::vector<uint8_t> area(reinterpret_cast<const uint8_t *>(Rig.area->area),
                                      reinterpret_cast<const uint8_t *>(Rig.area->area) + sizeof(RAS_SHARED_AREA));
      const std::vector<uint8_t> state = DriverState();
      const uint8_t smi = field == offsetof(RAS_SHARED_AREA, Request) ? 0xF2 : 0xF3;
      EXPECT_EQ(Rig.emu->RaiseSoftwareSmi(smi), EFI_ACCESS_DENIED) << what;
      EXPECT_TRUE(DriverState() == state) << what;
      EXPECT_EQ(std::memcmp(area.data(), Rig.area->area, area.size()), 0) << what;
      // The good pointer goes back before the next round, which would otherwise be refused for the
      // wrong field. The rig's own commandBlock pointer is not changed by the write above.
      Rig.Write64(field, field == offsetof(RAS_SHARED_AREA, Request)
                             ? good
                             : reinterpret_cast<uint64_t>(Rig.area->commandBlock));
    }
  }
  MailboxRig Rig;
};

TEST_P(MailboxSmramAim, ModuleVariableIsRefused) {
  ExpectRefused("the counter totals",
                reinterpret_cast<uint64_t>(ORVIK_DRIVER_FUNCTION(*Rig.emu, MailboxCounterTotals)()));
}

TEST_P(MailboxSmramAim, DriverCodeOrModuleStateStartIsRefused) {
  const uint64_t start = Rig.emu->Image() != nullptr ? reinterpret_cast<uint64_t>(Rig.emu->Image()->Base())
                                                     : reinterpret_cast<uint64_t>(RasModuleStateBase());
  ExpectRefused("the start of the driver", start);
}

TEST_P(MailboxSmramAim, HandlerStackIsRefused) {
  uint8_t onThisStack[64] = {};
  // The array lives in this frame until the call returns, so the address is still in use while the
  // SMI is handled.
  ExpectRefused("the stack", reinterpret_cast<uint64_t>(onThisStack));
}

std::vector<std::string> Drivers() {
#if defined(ORVIK_EFI_IMAGE)
  return {"", ORVIK_EFI_IMAGE};
#else
  return {""};
#endif
}

INSTANTIATE_TEST_SUITE_P(Drivers, MailboxSmramAim, ::testing::ValuesIn(Drivers()), [](const auto &info) {
  // GoogleTest allows only letters, digits and underscores in these names, so a path cannot serve.
  // A second image would need a name of its own, since names must be unique.
  return info.param.empty() ? std::string("linked") : std::string("image");
});

}  // namespace
}  // namespace orvik::mailboxtest
