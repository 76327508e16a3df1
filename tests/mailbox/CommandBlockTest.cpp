// Software SMI 0xF3: the command block, its results and flags, and the completion notice.
#include <gtest/gtest.h>

#include "driver/mailbox/MailboxDispatch.h"
#include "driver/mailbox/MailboxNotification.h"
#include "driver/platform/RasRegisters.h"
#include "tests/mailbox/MailboxRig.h"

namespace orvik::mailboxtest {
namespace {

using orvik::emu::CsrKey;

// Each test gets a freshly booted rig with the clock at 2 seconds, so the expected rates and
// counter values below carry a factor of 2. Outcomes are checked in two places, the command block
// (Cmd) and the request it is turned into (Req, ResultCode), because some failures appear in only
// one of them.
class MailboxCommandBlock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Rig.Boot(MailboxPlatform(), 0x02), EFI_SUCCESS); }
  MailboxRig Rig;
};

// Bit 8 is ignored, so 0x0103 counts as 3, while 0xFF shows that comparing just the two lowest
// bits would not do. Asking for a notice with 0x8002 does not change the refusal. The call returns
// EFI_SUCCESS even then; the error is reported in the block alone.
TEST_F(MailboxCommandBlock, SignatureMustBeThree) {
  struct Case {
    uint16_t signature;
    uint32_t result;
    uint16_t flags;
  };
  for (const Case &c : {Case{2, 1, 0x0005}, Case{0x8002, 1, 0x0005}, Case{0x0103, 0, 0x0001}, Case{0xFF, 1, 0x0005}}) {
    Rig.Req().Status = 0;
    EXPECT_EQ(Rig.Block(MAILBOX_BLOCK_FUNCTION_GET_STATE, 0, 0, c.signature), EFI_SUCCESS);
    EXPECT_EQ(Rig.Cmd().Result, c.result) << std::hex << c.signature;
    EXPECT_EQ(Rig.Cmd().Flags, c.flags) << std::hex << c.signature;
  }
}

TEST_F(MailboxCommandBlock, FunctionsRunTheirRequests) {
  Rig.area->area->EntryState[4] = 1;
  Rig.Block(MAILBOX_BLOCK_FUNCTION_GET_STATE, 4, 0xAB00);
  EXPECT_EQ(Rig.Cmd().Value, 1u);
  EXPECT_EQ(Rig.Cmd().Flags, MAILBOX_FLAG_HANDLED);
  EXPECT_EQ(Rig.Req().Command, MAILBOX_COMMAND_GET_STATE);
  EXPECT_EQ(Rig.Req().EntryIndex, 4);

  Rig.Block(MAILBOX_BLOCK_FUNCTION_SET_STATE, 4, 0x1200);  // low byte 0: off
  EXPECT_EQ(Rig.area->area->EntryState[4], 0);
  EXPECT_EQ(Rig.Cmd().Result, 0u);
  EXPECT_EQ(Rig.Cmd().Flags, MAILBOX_FLAG_HANDLED);

  orvik::emu::SetRate(*Rig.area, 3, 10);
  Rig.Block(MAILBOX_BLOCK_FUNCTION_RATE, 3, 0);
  EXPECT_EQ(Rig.Cmd().RateValue, 2u * 10);
  EXPECT_EQ(Rig.Cmd().Result, 0u);

  orvik::emu::ScriptChannelCounter(*Rig.emu, 0, 2, {1634});
  Rig.Block(MAILBOX_BLOCK_FUNCTION_COUNTER, 2, 0);
  EXPECT_EQ(Rig.Cmd().CounterValue, 50u);  // 1634 counts x factor 2 x 25 / 1634
  EXPECT_EQ(Rig.Cmd().Flags, MAILBOX_FLAG_HANDLED);

  Rig.Block(9, 2, 0);
  EXPECT_EQ(Rig.Cmd().Result, 2u);
  EXPECT_EQ(Rig.Cmd().Flags, MAILBOX_FLAG_HANDLED | MAILBOX_FLAG_ERROR);
}

// Two separate causes give the same answer: an invalid descriptor although the rate is 10, and a
// valid descriptor whose rate is 0. The value is all ones, so it cannot be mistaken for a real
// rate.
TEST_F(MailboxCommandBlock, NoRateIsResultSix) {
  for (bool validDescriptor : {false, true}) {
    orvik::emu::SetDescriptor(*Rig.area, 3, validDescriptor, 0x100000);
    orvik::emu::SetRate(*Rig.area, 3, validDescriptor ? 0 : 10);  // a zero rate is no rate either
    Rig.Block(MAILBOX_BLOCK_FUNCTION_RATE, 3, 0);
    EXPECT_EQ(Rig.Cmd().Result, 6u);
    EXPECT_EQ(Rig.Cmd().Flags, MAILBOX_FLAG_HANDLED | MAILBOX_FLAG_ERROR);
    EXPECT_EQ(Rig.Cmd().RateValue, MAILBOX_ALL_ONES);
  }
}

TEST_F(MailboxCommandBlock, EntryOutOfRangeIsAnErrorForEveryFunction) {
  // For the rate too: the stale rate it copies must not pass for an answer.
  Rig.SetEntryCount(3);
  // Plants an old rate, so the rate function has something stale to copy; the error flag is what
  // tells the caller to ignore it.
  Rig.Write64(offsetof(RAS_SHARED_AREA, RateResult), 77);
  for (uint32_t function : {1u, 2u, 3u, 4u}) {
    Rig.Block(function, 4, 0);
    EXPECT_EQ(Rig.Cmd().Flags, MAILBOX_FLAG_HANDLED | MAILBOX_FLAG_ERROR) << function;
    EXPECT_EQ(Rig.ResultCode(), 6) << function;
  }
}

// Places the engine on the channel that entry 1 translates to, with the channel number starting at
// bit 10 of the position register. Result 16 comes without the error flag, so a caller that looks
// at the flags alone would miss it.
TEST_F(MailboxCommandBlock, EngineChannelBecomesResultSixteen) {
  const uint8_t channel = Rig.TranslatedChannel(Rig.DescriptorAddress(1));
  Rig.emu->Registers().Poke(CsrKey{0, 0xFF, CSR_ENGINE_POSITION_HIGH}, static_cast<uint32_t>(channel) << 10);
  Rig.Block(MAILBOX_BLOCK_FUNCTION_COUNTER, 1, 0);
  EXPECT_EQ(Rig.Cmd().Result, 16u);
  EXPECT_EQ(Rig.ResultCode(), 0);  // moved into the block, not left in the request
  EXPECT_EQ(Rig.Cmd().Flags, MAILBOX_FLAG_HANDLED);
}

// The address cannot be translated, so no new counter value is produced and the planted 4321 is
// copied. Result stays 0 here, so only the error flag and the request's code 5 reveal the failure.
TEST_F(MailboxCommandBlock, TranslationFailureCopiesTheOldCounterAndFlagsAnError) {
  orvik::emu::SetDescriptor(*Rig.area, 1, true, 0xFFFF000000000000ull);
  Rig.Write64(offsetof(RAS_SHARED_AREA, CounterResult), 4321);
  Rig.Block(MAILBOX_BLOCK_FUNCTION_COUNTER, 1, 0);
  EXPECT_EQ(Rig.Cmd().CounterValue, 4321u);
  EXPECT_EQ(Rig.Cmd().Result, 0u);
  EXPECT_EQ(Rig.Cmd().Flags, MAILBOX_FLAG_HANDLED | MAILBOX_FLAG_ERROR);
  EXPECT_EQ(Rig.ResultCode(), 5);
}

TEST_F(MailboxCommandBlock, NotificationSetsBitOneOfTheBlocksRegister) {
  const uint16_t base = orvik::emu::NotificationIoBase(*Rig.emu);
  ASSERT_NE(base, 0);
  const uint16_t port = orvik::emu::NotificationPort(base);
  // Starting from 0x41 shows that the register is read, changed and written back: 0x41 | 0x02 is
  // 0x43. A plain write of 0x02 would lose the other bits.
  Rig.emu->Io().Write8(port, 0x41);
  Rig.emu->Io().ClearLog();
  Rig.Block(MAILBOX_BLOCK_FUNCTION_GET_STATE, 0, 0, 0x8003);
  EXPECT_EQ(Rig.Cmd().Flags, MAILBOX_FLAG_HANDLED | MAILBOX_FLAG_NOTIFIED);
  EXPECT_EQ(Rig.emu->Io().Read8(port), 0x43);
  for (const auto &access : Rig.emu->Io().Log()) {
    if (access.write) EXPECT_EQ(access.port, port);
  }

  // Without the request for it, no port is touched.
  Rig.emu->Io().ClearLog();
  Rig.Block(MAILBOX_BLOCK_FUNCTION_GET_STATE, 0, 0, 0x0003);
  EXPECT_EQ(Rig.Cmd().Flags, MAILBOX_FLAG_HANDLED);
  EXPECT_TRUE(Rig.emu->Io().Log().empty());
}

// 0x7F lies wholly below the 128-byte mask, so the base becomes 0. The request still succeeds, but
// the notified flag stays clear although a notice was asked for. Port reads are allowed; only
// writes are ruled out.
TEST_F(MailboxCommandBlock, UndecodedNotificationBlockWritesNoPort) {
  // The base is taken from the register, masked to 128 bytes; a base of 0 means no block.
  Rig.emu->Registers().Poke(CsrKey{0, 0, CSR_NOTIFY_IO_BASE}, 0x7F);
  Rig.emu->Io().ClearLog();
  Rig.Block(MAILBOX_BLOCK_FUNCTION_GET_STATE, 0, 0, 0x8003);
  EXPECT_EQ(Rig.Cmd().Flags, MAILBOX_FLAG_HANDLED);
  for (const auto &access : Rig.emu->Io().Log()) EXPECT_FALSE(access.write) << access.port;
}

}  // namespace
}  // namespace orvik::mailboxtest
