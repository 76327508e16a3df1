// One session across workflows: the hardware keeps what earlier steps did, and the next boot
// keeps only the variable store.
#include <gtest/gtest.h>

#include "driver/ras/MaintenanceEngine.h"
#include "driver/platform/RasRegisters.h"
#include "emulator/session/Session.h"
#include "tests/support/BootedPlatform.h"

namespace {

using orvik::session::Session;
using orvik::session::SessionError;

constexpr uint64_t kAddress = 0x1234D600;  // socket 0 mc 0 channel 0 dimm 0 rank 1 on the built-in platform

TEST(Session, AnAddressInjectLandsOnTheRankItTranslatesTo) {
  Session S(orvik::emu::LoadDefaultPlatform());
  S.BootOrFail();
  auto Where = S.Translate(kAddress);
  ASSERT_EQ(Where.status, EFI_SUCCESS);
  auto Hit = S.InjectAtAddress(kAddress, 9);
  ASSERT_TRUE(Hit.translation.has_value());
  EXPECT_EQ(Hit.request.node, Where.location.socket * 2 + Where.location.mc);
  EXPECT_EQ(Hit.request.channel, Where.location.channel);
  EXPECT_EQ(Hit.request.rank, 1);
  ASSERT_TRUE(Hit.overflowAt.has_value());
  ASSERT_EQ(Hit.errorSmis.size(), 1u);
  EXPECT_EQ(Hit.deviceTag & DEVICE_TAG_ENABLE, DEVICE_TAG_ENABLE);
  EXPECT_EQ(Hit.deviceTag & DEVICE_TAG_DEVICE_MASK, 9u);
}

TEST(Session, AnAddressOutsideMemoryIsRefusedWithAReason) {
  Session S(orvik::emu::LoadDefaultPlatform());
  S.BootOrFail();
  try {
    S.InjectAtAddress(1ull << 45, 9);
    FAIL() << "no refusal";
  } catch (const orvik::session::InjectTargetError &Error) {
    FAIL() << Error.what();
  } catch (const SessionError &Error) {
    EXPECT_NE(std::string(Error.what()).find("does not translate"), std::string::npos) << Error.what();
  }
}

TEST(Session, AnInjectWhereThereIsNoMemoryNamesTheValidValues) {
  Session S(orvik::emu::LoadDefaultPlatform());
  S.BootOrFail();
  try {
    S.Inject({.node = 0, .channel = 0, .rank = 2, .device = 1});
    FAIL() << "no refusal";
  } catch (const orvik::session::InjectTargetError &Error) {
    EXPECT_NE(std::string(Error.what()).find("present logical ranks: 0, 1, 4, 5"), std::string::npos) << Error.what();
  }
}

TEST(Session, TheHardwareKeepsItsStateBetweenSteps) {
  Session S(orvik::emu::LoadDefaultPlatform());
  S.BootOrFail();
  auto First = S.Smi({});
  ASSERT_EQ(First.smis.size(), 1u);
  // The second request starts where the first left the engines and the clock.
  auto Second = S.Smi({.count = 2, .startEngines = true});
  EXPECT_TRUE(Second.started.empty());
  EXPECT_GT(Second.smis.front().timeUs, First.smis.back().timeUs);
  EXPECT_EQ(Second.before.front().passState, First.smis.back().nodes.front().passState);
  // An error injected now lands on the machine as it stands: the counter keeps counting.
  auto Once = S.Inject({.node = 0, .channel = 0, .rank = 4, .device = 3, .count = 2});
  auto Twice = S.Inject({.node = 0, .channel = 0, .rank = 4, .device = 3, .count = 2});
  EXPECT_EQ(Twice.counter, Once.counter + 2);
  EXPECT_EQ(S.RankCounter(0, 0, 4), Twice.counter);
}

TEST(Session, SmiUntilAPassStateStopsThere) {
  Session S(orvik::emu::LoadDefaultPlatform());
  S.BootOrFail();
  orvik::session::SmiRequest Request;
  Request.count = 50;
  Request.until = orvik::session::SmiUntil{.node = 0, .passState = PASS_STATE_C};
  auto Record = S.Smi(Request);
  ASSERT_TRUE(Record.reached);
  EXPECT_EQ(S.PassState(0), PASS_STATE_C);
  EXPECT_LT(Record.smis.size(), 50u);
}

TEST(Session, TheNextBootKeepsOnlyTheVariables) {
  Session S(orvik::emu::LoadDefaultPlatform());
  S.BootOrFail();
  auto Hit = S.Inject({.node = 0, .channel = 0, .rank = 1, .device = 9});
  ASSERT_EQ(Hit.errorSmis.size(), 1u);
  auto Refresh = S.EnterS3();
  ASSERT_TRUE(Refresh.crcValid);
  const uint8_t Tag = static_cast<uint8_t>(Hit.deviceTag);
  EXPECT_EQ(S.SavedRankTag(0, 0, 1), Tag);
  auto Next = S.NextBoot();
  EXPECT_EQ(Next.boot.bootNumber, 2u);
  EXPECT_EQ(Next.boot.entryStatus, EFI_SUCCESS);
  EXPECT_TRUE(Next.crcValid);
  EXPECT_TRUE(Next.sameAsLastS3);
  EXPECT_EQ(S.SavedRankTag(0, 0, 1), Tag);
  // A new machine: counters start again from zero.
  EXPECT_EQ(S.RankCounter(0, 0, 1), 0u);
  EXPECT_TRUE(S.ErrorSmis().empty());
}

TEST(Session, MailboxWithoutAnAreaIsRefused) {
  auto Model = orvik::emu::LoadDefaultPlatform();
  Model.mailbox.install = orvik::emu::SharedAreaInstall::None;
  Session S(std::move(Model));
  S.BootOrFail();
  EXPECT_THROW(S.Mailbox({.command = 1}), SessionError);
}

}  // namespace
