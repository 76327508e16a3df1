// One session across workflows: the hardware keeps what earlier steps did, and the next boot
// keeps only the variable store.
#include <gtest/gtest.h>

#include "driver/ras/MaintenanceEngine.h"
#include "driver/platform/RasRegisters.h"
#include "emulator/hw/MaintenanceEngine.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "emulator/session/Session.h"
#include "tests/support/BootedPlatform.h"

namespace {

using orvik::session::Session;
using orvik::session::SessionError;

constexpr uint64_t kAddress = 0x1234D600;  // socket 0 mc 0 channel 0 dimm 0 rank 1 on the built-in platform

TEST(Session, AnAddressInjectLandsOnTheRankItTranslatesTo) {
  Session s(orvik::emu::LoadDefaultPlatform());
  s.BootOrFail();
  auto where = s.Translate(kAddress);
  ASSERT_EQ(where.status, EFI_SUCCESS);
  auto hit = s.InjectAtAddress(kAddress, 9);
  ASSERT_TRUE(hit.translation.has_value());
  // Nodes are numbered with two memory controllers to a socket: socket 0 mc 0 is node 0, and
  // socket 1 mc 1 would be node 3.
  EXPECT_EQ(hit.request.node, where.location.socket * 2 + where.location.mc);
  EXPECT_EQ(hit.request.channel, where.location.channel);
  EXPECT_EQ(hit.request.rank, 1);
  ASSERT_TRUE(hit.overflowAt.has_value());
  ASSERT_EQ(hit.errorSmis.size(), 1u);
  // The tag packs an enable bit and the device number into one value, so the two are masked out
  // separately. The device must be the 9 passed to the injection.
  EXPECT_EQ(hit.deviceTag & DEVICE_TAG_ENABLE, DEVICE_TAG_ENABLE);
  EXPECT_EQ(hit.deviceTag & DEVICE_TAG_DEVICE_MASK, 9u);
}

TEST(Session, AnAddressOutsideMemoryIsRefusedWithAReason) {
  Session s(orvik::emu::LoadDefaultPlatform());
  s.BootOrFail();
  try {
    s.InjectAtAddress(1ull << 45, 9);
    FAIL() << "no refusal";
  } catch (const orvik::session::InjectTargetError &error) {
    FAIL() << error.what();
  } catch (const SessionError &error) {
    EXPECT_NE(std::string(error.what()).find("does not translate"), std::string::npos) << error.what();
  }
}

TEST(Session, AnInjectWhereThereIsNoMemoryNamesTheValidValues) {
  Session s(orvik::emu::LoadDefaultPlatform());
  s.BootOrFail();
  try {
    // Rank 2 falls in the gap between the ranks of the first DIMM, 0 and 1, and those of the
    // second, 4 and 5.
    s.Inject({.node = 0, .channel = 0, .rank = 2, .device = 1});
    FAIL() << "no refusal";
  } catch (const orvik::session::InjectTargetError &error) {
    EXPECT_NE(std::string(error.what()).find("present logical ranks: 0, 1, 4, 5"), std::string::npos) << error.what();
  }
}

TEST(Session, TheHardwareKeepsItsStateBetweenSteps) {
  Session s(orvik::emu::LoadDefaultPlatform());
  s.BootOrFail();
  auto first = s.Smi({});
  ASSERT_EQ(first.smis.size(), 1u);
  // The second request starts where the first left the engines and the clock.
  auto second = s.Smi({.count = 2, .startEngines = true});
  // The engines are still running from the first request, so asking to start them again starts
  // none.
  EXPECT_TRUE(second.started.empty());
  EXPECT_GT(second.smis.front().timeUs, first.smis.back().timeUs);
  EXPECT_EQ(second.before.front().passState, first.smis.back().nodes.front().passState);
  // An error injected now lands on the machine as it stands: the counter keeps counting.
  auto once = s.Inject({.node = 0, .channel = 0, .rank = 4, .device = 3, .count = 2});
  auto twice = s.Inject({.node = 0, .channel = 0, .rank = 4, .device = 3, .count = 2});
  // Both requests inject two errors into the same rank, so the second must end exactly two above
  // the first.
  EXPECT_EQ(twice.counter, once.counter + 2);
  EXPECT_EQ(s.RankCounter(0, 0, 4), twice.counter);
}

TEST(Session, SmiUntilAPassStateStopsThere) {
  Session s(orvik::emu::LoadDefaultPlatform());
  s.BootOrFail();
  orvik::session::SmiRequest request;
  // An upper limit, well above what is needed. Ending with fewer than 50 SMIs shows that the pass
  // state stopped the run and not the count.
  request.count = 50;
  request.until = orvik::session::SmiUntil{.node = 0, .passState = PASS_STATE_C};
  auto record = s.Smi(request);
  ASSERT_TRUE(record.reached);
  EXPECT_EQ(s.PassState(0), PASS_STATE_C);
  EXPECT_LT(record.smis.size(), 50u);
}

TEST(Session, TheNextBootKeepsOnlyTheVariables) {
  Session s(orvik::emu::LoadDefaultPlatform());
  s.BootOrFail();
  auto hit = s.Inject({.node = 0, .channel = 0, .rank = 1, .device = 9});
  ASSERT_EQ(hit.errorSmis.size(), 1u);
  auto refresh = s.EnterS3();
  ASSERT_TRUE(refresh.crcValid);
  // The saved tag is one byte, so the live tag is narrowed to its low byte before the two are
  // compared, here and again after the next boot.
  const uint8_t tag = static_cast<uint8_t>(hit.deviceTag);
  EXPECT_EQ(s.SavedRankTag(0, 0, 1), tag);
  auto next = s.NextBoot();
  EXPECT_EQ(next.boot.bootNumber, 2u);
  EXPECT_EQ(next.boot.entryStatus, EFI_SUCCESS);
  EXPECT_TRUE(next.crcValid);
  EXPECT_TRUE(next.sameAsLastS3);
  EXPECT_EQ(s.SavedRankTag(0, 0, 1), tag);
  // A new machine: counters start again from zero.
  EXPECT_EQ(s.RankCounter(0, 0, 1), 0u);
  EXPECT_TRUE(s.ErrorSmis().empty());
}

// A store of chunk 3 refused for room is deleted and stored again: the delete and the refused
// store are not chunks written. When the delete is refused too, the walk ends at chunk 3 and
// only chunks 0 to 2 were written.
TEST(Session, S3CountsOnlyTheChunksStored) {
  struct Case {
    unsigned refusals;
    size_t written;
  };
  for (const Case &c : {Case{0, 9}, Case{1, 9}, Case{2, 3}}) {
    Session s(orvik::emu::LoadDefaultPlatform());
    s.BootOrFail();
    if (c.refusals != 0) {
      s.Emu().Variables().InjectFault(orvik::emu::VariableStore::Op::Set, orvik::emu::MemoryConfigChunkName(3),
                                      EFI_OUT_OF_RESOURCES, c.refusals);
    }
    auto refresh = s.EnterS3();
    EXPECT_EQ(refresh.chunksWritten, c.written) << c.refusals << " refusals";
  }
}

TEST(Session, MailboxWithoutAnAreaIsRefused) {
  auto model = orvik::emu::LoadDefaultPlatform();
  // The model has to be changed before it is moved into the session. The boot must still succeed
  // without the area, and the refusal comes with the first mailbox request.
  model.mailbox.install = orvik::emu::SharedAreaInstall::None;
  Session s(std::move(model));
  s.BootOrFail();
  EXPECT_THROW(s.Mailbox({.command = 1}), SessionError);
}

}  // namespace

namespace {

// A long run keeps a bounded history of engine visits, and each SMI's record still names the
// ranks finished at it: the one the engine worked on just before.
TEST(Session, ManySmisKeepABoundedHistoryAndEachRecordNamesTheRankFinished) {
  Session s(orvik::emu::LoadDefaultPlatform());
  s.BootOrFail();
  const orvik::emu::MaintenanceEngine &engine = *orvik::emu::MaintenanceEngineOf(s.Emu());
  s.Smi({.count = 300});
  EXPECT_EQ(engine.Visits().size(), orvik::emu::MaintenanceEngine::kKeptVisits);
  const orvik::emu::EngineVisit working = engine.CurrentVisit(0);
  auto record = s.Smi({.count = 1});
  ASSERT_EQ(record.smis.size(), 1u);
  const auto &step = record.smis[0];
  ASSERT_FALSE(step.finished.empty());
  bool named = false;
  for (const auto &done : step.finished) {
    EXPECT_EQ(done.doneUs, step.timeUs);
    named = named || (done.number == working.number && done.node == 0 && done.channel == working.channel &&
                      done.rank == working.rank && done.startUs == working.startUs);
  }
  EXPECT_TRUE(named);
  EXPECT_EQ(engine.Visits().back().number, engine.CurrentVisit(engine.Visits().back().node).number);
}

// Two of the longest waits a scenario can write would wrap the clock back to a small time.
TEST(Session, AWaitPastTheClocksEndIsRefusedAndTimeStays) {
  Session s(orvik::emu::LoadDefaultPlatform());
  s.BootOrFail();
  const uint64_t longest = UINT64_MAX / 1000000 * 1000000;
  const uint64_t first = s.Wait(longest).timeUs;
  EXPECT_GE(first, longest);
  try {
    s.Wait(longest);
    FAIL() << "the clock wrapped";
  } catch (const SessionError &error) {
    EXPECT_NE(std::string(error.what()).find("would pass the end of the 64-bit virtual clock"), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(s.Emu().Clock().NowMicroseconds(), first);
  EXPECT_EQ(s.Wait(UINT64_MAX - first).timeUs, UINT64_MAX);  // up to the end itself is fine
}

}  // namespace
