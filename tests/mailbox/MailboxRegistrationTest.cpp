// Start-up of the mailbox: its software SMIs and the status initialisation takes from them.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/base/Guids.h"
#include "tests/mailbox/MailboxRig.h"

namespace orvik::mailboxtest {
namespace {

TEST(MailboxRegistration, ThreeSoftwareSmisAndTheirStatusBecomesTheEntryStatus) {
  MailboxRig rig;
  ASSERT_EQ(rig.Boot(MailboxPlatform()), EFI_SUCCESS);
  auto values = rig.emu->Smi().SoftwareValues();
  for (unsigned value : {0xF1u, 0xF2u, 0xF3u}) {
    EXPECT_NE(std::find(values.begin(), values.end(), value), values.end()) << std::hex << value;
  }

  // Without the software-SMI dispatch protocol nothing can be registered: initialisation fails
  // with the look-up's status.
  MailboxRig missing;
  missing.options.omitProtocols = {gEfiSmmSwDispatch2ProtocolGuid};
  EXPECT_EQ(missing.Boot(MailboxPlatform()), EFI_NOT_FOUND);
}

TEST(MailboxRegistration, NoSharedAreaAtAllIsNotAFailure) {
  PlatformModel model = MailboxPlatform();
  model.mailbox.install = orvik::emu::SharedAreaInstall::None;
  MailboxRig rig;
  ASSERT_EQ(rig.Boot(std::move(model)), EFI_SUCCESS);
  EXPECT_EQ(rig.emu->Cpus().CacheFlushCount(), 0u);
  EXPECT_EQ(rig.emu->RaiseSoftwareSmi(0xF1), EFI_NOT_READY);
  EXPECT_EQ(rig.emu->RaiseSoftwareSmi(0xF3), EFI_NOT_READY);
}

}  // namespace
}  // namespace orvik::mailboxtest
