// Start-up of the mailbox: its software SMIs and the status initialisation takes from them.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/base/Guids.h"
#include "tests/mailbox/MailboxRig.h"

namespace orvik::mailboxtest {
namespace {

TEST(MailboxRegistration, ThreeSoftwareSmisAndTheirStatusBecomesTheEntryStatus) {
  MailboxRig Rig;
  ASSERT_EQ(Rig.Boot(MailboxPlatform()), EFI_SUCCESS);
  auto Values = Rig.emu->Smi().SoftwareValues();
  for (unsigned Value : {0xF1u, 0xF2u, 0xF3u}) {
    EXPECT_NE(std::find(Values.begin(), Values.end(), Value), Values.end()) << std::hex << Value;
  }

  // Without the software-SMI dispatch protocol nothing can be registered: initialisation fails
  // with the look-up's status.
  MailboxRig Missing;
  Missing.options.omitProtocols = {gEfiSmmSwDispatch2ProtocolGuid};
  EXPECT_EQ(Missing.Boot(MailboxPlatform()), EFI_NOT_FOUND);
}

TEST(MailboxRegistration, NoSharedAreaAtAllIsNotAFailure) {
  PlatformModel Model = MailboxPlatform();
  Model.mailbox.install = orvik::emu::SharedAreaInstall::None;
  MailboxRig Rig;
  ASSERT_EQ(Rig.Boot(std::move(Model)), EFI_SUCCESS);
  EXPECT_EQ(Rig.emu->Cpus().CacheFlushCount(), 0u);
  EXPECT_EQ(Rig.emu->RaiseSoftwareSmi(0xF1), EFI_NOT_READY);
  EXPECT_EQ(Rig.emu->RaiseSoftwareSmi(0xF3), EFI_NOT_READY);
}

}  // namespace
}  // namespace orvik::mailboxtest
