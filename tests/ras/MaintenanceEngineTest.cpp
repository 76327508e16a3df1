// The maintenance engine's slots, its two root handlers and the pass machine, driven by the
// emulated engine's done events over virtual time.
#include "driver/ras/MaintenanceEngine.h"
#include "tests/ras/RasTestBench.h"
#include "tests/support/BootedPlatform.h"

namespace orvik::ras_test {
namespace {

constexpr uint8_t kEngineHandlerWanted = 0x04;
constexpr uint32_t kRestartBits = ENGINE_CONTROL_RUN | ENGINE_CONTROL_ARMED | ENGINE_CONTROL_RESTART;

PlatformModel Running(PlatformModel model) {
  model.errors.engineStartAtBoot = true;
  return model;
}

uint32_t Position(uint8_t channel, uint8_t rank) {
  return ((uint32_t)channel << ENGINE_POSITION_CHANNEL_SHIFT) | ((uint32_t)rank << ENGINE_POSITION_RANK_SHIFT);
}

uint32_t EngineReg(RasBench &bench, uint32_t csr) { return bench.Peek(0, 0xFF, csr); }

TEST(RasEngineControl, SuspendSavesARunningEngineAndResumeRestartsIt) {
  RasBench bench(Running(RasPlatform()));
  bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_LOW, 0x1234);
  bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_HIGH, Position(3, 5));
  uint32_t control = EngineReg(bench, CSR_ENGINE_CONTROL);
  ASSERT_TRUE(bench.Engine().Working(0));

  EXPECT_EQ(bench.Table().SuspendMaintenanceEngine(0), EFI_SUCCESS);
  EXPECT_FALSE(bench.Engine().Working(0));
  EXPECT_EQ(EngineReg(bench, CSR_ENGINE_CONTROL), control & ~ENGINE_CONTROL_RUN);

  bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_LOW, 0);
  bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_HIGH, 0);
  EXPECT_EQ(bench.Table().ResumeMaintenanceEngine(0), EFI_SUCCESS);
  EXPECT_EQ(EngineReg(bench, CSR_ENGINE_CONTROL), control);
  EXPECT_EQ(EngineReg(bench, CSR_ENGINE_POSITION_LOW), 0x1234u);
  ASSERT_TRUE(bench.Engine().Working(0));
  EXPECT_EQ(bench.Engine().Visits().back().channel, 3);
  EXPECT_EQ(bench.Engine().Visits().back().rank, 5);
}

// One saved state per node, never invalidated: suspending a stopped engine saves nothing, so
// a later resume restarts the engine where the last running suspend left it.
TEST(RasEngineControl, SuspendOfAStoppedEngineSavesNothing) {
  RasBench bench(Running(RasPlatform()));
  bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_HIGH, Position(2, 1));
  bench.Table().SuspendMaintenanceEngine(0);
  bench.Table().ResumeMaintenanceEngine(0);
  bench.Regs().Write({0, 0xFF, CSR_ENGINE_CONTROL}, 0);  // someone stops it
  bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_HIGH, Position(1, 4));

  uint64_t writes = bench.Regs().TotalWrites();
  EXPECT_EQ(bench.Table().SuspendMaintenanceEngine(0), EFI_SUCCESS);
  EXPECT_EQ(bench.Regs().TotalWrites(), writes);

  bench.Table().ResumeMaintenanceEngine(0);
  EXPECT_EQ(EngineReg(bench, CSR_ENGINE_POSITION_HIGH), Position(2, 1));
  EXPECT_TRUE(bench.Engine().Working(0));
}

TEST(RasEngineControl, ResumeWithoutSuspendWritesTheZeroState) {
  RasBench bench(RasPlatform());
  bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_HIGH, Position(1, 1));
  bench.Table().ResumeMaintenanceEngine(0);
  EXPECT_EQ(EngineReg(bench, CSR_ENGINE_POSITION_HIGH), 0u);
  EXPECT_EQ(EngineReg(bench, CSR_ENGINE_CONTROL) & ENGINE_CONTROL_RUN, 0u);
  EXPECT_FALSE(bench.Engine().Working(0));
}

// Channel registers as memory initialisation left them; channel 3 carries no DIMM.
constexpr uint32_t kRankMask = 0x10000001u;
constexpr uint32_t kParam0 = 0x4000u | (5u << 2) | 1u;
constexpr uint32_t kParam1 = 0x4000u | (3u << 2) | 2u;
constexpr uint32_t kParam2 = 0xFFFF0000u;  // field 0
constexpr uint32_t kPassRankMask = (kRankMask & ~(0xFFFu << 15)) | 0x2AA8000u;

uint32_t WithField(uint32_t value, uint32_t field) { return (value & ~0x1Cu) | ((field & 7u) << 2); }

PlatformModel PassPlatform() {
  PlatformModel model = Running(RasPlatform());
  model.nodes[0].channels[3].dimms = {};
  model.nodes[0].channels[3].rankPresentMask = 0;
  return model;
}

void ProgramChannels(RasBench &bench) {
  for (uint8_t channel = 0; channel < 4; channel++) {
    bench.Poke(0, channel, CSR_CHANNEL_MAP_SELECT, kRankMask);
    bench.Poke(0, channel, CSR_DIMM_MTR(0), kParam0);
    bench.Poke(0, channel, CSR_DIMM_MTR(1), kParam1);
    bench.Poke(0, channel, CSR_DIMM_MTR(2), kParam2);
  }
}

struct PassStep {
  uint16_t state;     // after the step
  uint32_t rankMask;  // channels 0..2
  uint32_t param[3];
  uint32_t positionHigh;  // where the engine restarts
};

TEST(RasPassMachine, CyclesThroughThePassesOverEngineDoneSmis) {
  RasBench bench(PassPlatform(), ProgramChannels);
  ASSERT_EQ(mPassState[0], PASS_STATE_A);
  EXPECT_NE(EngineReg(bench, CSR_ENGINE_CONTROL) & ENGINE_CONTROL_ARMED, 0u);

  // Four qualifying ranks per channel: pass A lowers each field by four, pass B sets it two
  // below the saved value, pass C puts everything back.
  const PassStep steps[] = {
      {PASS_STATE_B,
       kPassRankMask,
       {WithField(kParam0, 1), WithField(kParam1, 7), WithField(kParam2, 4)},
       Position(0, 1)},
      {PASS_STATE_C,
       kPassRankMask,
       {WithField(kParam0, 3), WithField(kParam1, 1), WithField(kParam2, 6)},
       Position(0, 5)},
      {PASS_STATE_A, kRankMask, {kParam0, kParam1, kParam2}, Position(1, 0)},
      {PASS_STATE_B,
       kPassRankMask,
       {WithField(kParam0, 1), WithField(kParam1, 7), WithField(kParam2, 4)},
       Position(1, 1)},
  };
  for (const PassStep &step : steps) {
    SCOPED_TRACE(testing::Message() << "to state " << step.state);
    ASSERT_TRUE(bench.Engine().RunToNextDone());
    EXPECT_EQ(mPassState[0], step.state);
    for (uint8_t channel = 0; channel < 3; channel++) {
      EXPECT_EQ(bench.Peek(0, channel, CSR_CHANNEL_MAP_SELECT), step.rankMask);
      EXPECT_EQ(bench.Peek(0, channel, CSR_DIMM_MTR(0)), step.param[0]);
      EXPECT_EQ(bench.Peek(0, channel, CSR_DIMM_MTR(1)), step.param[1]);
      EXPECT_EQ(bench.Peek(0, channel, CSR_DIMM_MTR(2)), step.param[2]);
    }
    // A channel whose registers were never saved is never written.
    EXPECT_EQ(bench.Peek(0, 3, CSR_CHANNEL_MAP_SELECT), kRankMask);
    EXPECT_EQ(bench.Peek(0, 3, CSR_DIMM_MTR(0)), kParam0);
    EXPECT_EQ(bench.Regs().Writes({0, 3, CSR_DIMM_MTR(0)}), 0u);

    EXPECT_EQ(EngineReg(bench, CSR_ENGINE_POSITION_HIGH), step.positionHigh);
    EXPECT_EQ(EngineReg(bench, CSR_ENGINE_POSITION_LOW), 0u);
    uint32_t control = EngineReg(bench, CSR_ENGINE_CONTROL);
    EXPECT_EQ(control & kRestartBits, kRestartBits);
    EXPECT_EQ(control & ENGINE_CONTROL_DONE, 0u);
    EXPECT_TRUE(bench.Engine().Working(0));
  }
}

// A pass with no qualifying rank falls through to the next one in the same SMI.
TEST(RasPassMachine, PassWithoutQualifyingRanksFallsThrough) {
  PlatformModel model = PassPlatform();
  for (auto &channel : model.nodes[0].channels) {
    for (auto &dimm : channel.dimms) {
      dimm.rankEnabled = {0, 0, 0, 0};
      dimm.dimmFlags = dimm.present ? 0x08 : 0;  // odd ranks count for pass B only
    }
  }
  RasBench bench(model, ProgramChannels);
  ASSERT_EQ(mPassState[0], PASS_STATE_A);
  ASSERT_TRUE(bench.Engine().RunToNextDone());
  EXPECT_EQ(mPassState[0], PASS_STATE_C);
  EXPECT_EQ(bench.Peek(0, 0, CSR_DIMM_MTR(0)), WithField(kParam0, 3));
  ASSERT_TRUE(bench.Engine().RunToNextDone());
  EXPECT_EQ(mPassState[0], PASS_STATE_A);
  EXPECT_EQ(bench.Peek(0, 0, CSR_DIMM_MTR(0)), kParam0);
}

struct PositionCase {
  const char *name;
  uint32_t channelSkip;
  uint8_t channel, rank;          // where the engine works
  uint8_t nextChannel, nextRank;  // where it restarts
};

void PrintTo(const PositionCase &testCase, std::ostream *out) { *out << testCase.name; }

class RasRankPosition : public ::testing::TestWithParam<PositionCase> {};

// Channel 0 takes part in the passes (pass A hides its DIMM ranks 0 and 2); channel 1 is a
// three-DIMM channel with logical ranks 0, 6 and 7 outside the passes; 2 and 3 are disabled.
PlatformModel PositionPlatform() {
  PlatformModel model = Running(RasPlatform());
  emu::ChannelModel &three = model.nodes[0].channels[1];
  three.dimmCount = 3;
  three.rankPresentMask = 0xC1;
  three.dimms = {};
  model.nodes[0].channels[2].enabled = 0;
  model.nodes[0].channels[3].enabled = 0;
  return model;
}

TEST_P(RasRankPosition, RestartsAtTheNextVisitableRank) {
  const PositionCase testCase = GetParam();
  RasBench bench(PositionPlatform());
  bench.Poke(0, 0xFF, CSR_ENGINE_CHANNEL_SKIP, testCase.channelSkip);
  bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_HIGH, Position(testCase.channel, testCase.rank) | 0xF000u);
  ASSERT_TRUE(bench.Engine().RunToNextDone());
  EXPECT_EQ(EngineReg(bench, CSR_ENGINE_POSITION_HIGH), Position(testCase.nextChannel, testCase.nextRank) | 0xF000u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RasRankPosition,
                         ::testing::Values(
                             // Three DIMMs: engine ranks 8 and 9 (DIMM 2) are logical ranks 6 and 7.
                             PositionCase{"ThreeDimmSix", 0, 1, 1, 1, 8}, PositionCase{"ThreeDimmSeven", 0, 1, 8, 1, 9},
                             PositionCase{"WrapsToChannelZero", 0, 1, 9, 0, 1},
                             PositionCase{"AllChannelsExcluded", 0x0F, 0, 0, 3, 15},
                             PositionCase{"ExcludedChannelMovesOn", 0x02, 1, 0, 0, 1},
                             PositionCase{"SkippedRank", (1u << 5) | (6u << 11), 1, 1, 1, 9},
                             // Channel 1 excluded: channel 0 is the only one, so the search
                             // comes back to it (DIMM rank 0 is hidden by pass A).
                             PositionCase{"OnlyChannelWrapsBackToItself", 0x02, 0, 5, 0, 1}),
                         [](const ::testing::TestParamInfo<PositionCase> &info) {
                           return std::string(info.param.name);
                         });

// Channel 0 is excluded and says "skip rank 4"; channel 1 says "skip rank 1". The restart from
// channel 0 moves to channel 1 at rank 0 (hidden by pass A), skips rank 1 by channel 1's own
// field, and lands on DIMM rank 5 (4 is hidden by pass A too).
TEST(RasRankPosition, RestartPastAnExcludedChannelSkipsByTheChannelMovedTo) {
  RasBench bench(Running(RasPlatform()));
  const uint32_t skip = 0x01u | (1u << 4) | (4u << 8) | (1u << 5) | (1u << 11);
  bench.Poke(0, 0xFF, CSR_ENGINE_CHANNEL_SKIP, skip);
  bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_HIGH, Position(0, 0));
  ASSERT_TRUE(bench.Engine().RunToNextDone());
  EXPECT_EQ(EngineReg(bench, CSR_ENGINE_POSITION_HIGH), Position(1, 5));
}

TEST(RasRankPosition, NoVisitableRankEndsTheSearch) {
  PlatformModel model = Running(RasPlatform());
  for (auto &channel : model.nodes[0].channels) {
    channel.rankPresentMask = 0;
  }
  RasBench bench(model);
  bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_HIGH, Position(2, 3));
  ASSERT_TRUE(bench.Engine().RunToNextDone());
  EXPECT_EQ(EngineReg(bench, CSR_ENGINE_POSITION_HIGH), Position(3, 15));
}

struct HandlerOrderCase {
  const char *name;
  uint8_t rasEnableFlags;
  bool eventHandler;  // EngineEventRootHandler registered ahead of the pass handler
};

void PrintTo(const HandlerOrderCase &testCase, std::ostream *out) { *out << testCase.name; }

class RasRootHandlerOrder : public ::testing::TestWithParam<HandlerOrderCase> {};

// With node 0 asking for the engine-event handler, it runs first on the done SMI and clears
// bits [31:28], so the pass handler never sees bit 29: the engine stays stopped.
TEST_P(RasRootHandlerOrder, EventHandlerRunsFirstAndHidesTheDoneEvent) {
  const HandlerOrderCase testCase = GetParam();
  RasBench bench(Running(RasPlatform(kEngineHandlerWanted, testCase.rasEnableFlags)), [](RasBench &b) {
    ProgramChannels(b);
    b.Poke(0, 0xFF, CSR_ENGINE_EVENT_ENABLE, 0x00040080u | 0x100u);
  });
  ASSERT_TRUE(bench.Engine().RunToNextDone());
  if (testCase.eventHandler) {
    EXPECT_EQ(EngineReg(bench, CSR_ENGINE_CONTROL) >> 28, 0u);
    EXPECT_EQ(EngineReg(bench, CSR_ENGINE_EVENT_ENABLE), 0x100u);
    EXPECT_EQ(mPassState[0], PASS_STATE_A);
    EXPECT_EQ(bench.Peek(0, 0, CSR_DIMM_MTR(0)), kParam0);
    EXPECT_FALSE(bench.Engine().Working(0));
    EXPECT_FALSE(bench.Engine().RunToNextDone());
  } else {
    EXPECT_EQ(EngineReg(bench, CSR_ENGINE_EVENT_ENABLE), 0x00040180u);
    EXPECT_EQ(mPassState[0], PASS_STATE_B);
    EXPECT_TRUE(bench.Engine().Working(0));
  }
}

INSTANTIATE_TEST_SUITE_P(Platforms, RasRootHandlerOrder,
                         ::testing::Values(HandlerOrderCase{"EngineServiceOn", 0x05, true},
                                           HandlerOrderCase{"EngineServiceOff", 0x01, false}),
                         [](const ::testing::TestParamInfo<HandlerOrderCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orvik::ras_test

namespace orvik::ras_test {
namespace {

// CHANNEL_PARAM_0..2 are the translation's DIMM_MTR[0..2]: while the pass state is 16 or 1 a
// translation sees the geometry the passes changed. On the default platform (17 row bits, four
// qualifying ranks per channel) pass A leaves 13 row bits, which the bit maps refuse, and pass B
// 15, which drops the row's top bits.
TEST(RasPassSharedRegisters, TranslationSeesThePassGeometry) {
  PlatformModel model = test::PlatformFromFile("default");
  model.errors.engineStartAtBoot = true;
  // No shared mailbox area: its channel measurement would let 502 ms of virtual time pass
  // during boot, and the engine started at boot would finish its first rank in them.
  model.mailbox.install = emu::SharedAreaInstall::None;
  RasBench bench(model);
  constexpr UINT64 kAddress = 0x3040000000ull;
  struct Location {
    EFI_STATUS status;
    UINT32 row;
  };
  auto translate = [&bench]() {
    UINT8 socket, mc, channel, dimm, rank, bank, bankGroup, chipId;
    UINT32 row = 0, column;
    EFI_STATUS status = bench.Table().TranslateSystemAddress(kAddress, &socket, &mc, &channel, &dimm, &rank, &row,
                                                             &column, &bank, &bankGroup, &chipId);
    return Location{status, row};
  };
  const Location before = translate();
  ASSERT_EQ(before.status, EFI_SUCCESS);
  ASSERT_GE(before.row, 1u << 15);
  const uint32_t mtr = bench.Peek(0, 0, CSR_DIMM_MTR(0));
  // After pass A (state 16) the 13 row bits are refused; after pass B (state 1) the row keeps
  // its low 15 bits; after pass C (state 256) the row is whole again.
  const struct {
    uint16_t state;
    uint32_t rowField;
    EFI_STATUS status;
    UINT32 row;
  } steps[] = {{PASS_STATE_B, 1, EFI_INVALID_PARAMETER, 0},
               {PASS_STATE_C, 3, EFI_SUCCESS, before.row & 0x7FFFu},
               {PASS_STATE_A, 5, EFI_SUCCESS, before.row}};
  ASSERT_EQ((mtr >> 2) & 7, 5u);
  for (const auto &step : steps) {
    SCOPED_TRACE(testing::Message() << "state " << step.state);
    ASSERT_TRUE(bench.Engine().RunToNextDone());
    ASSERT_EQ(mPassState[0], step.state);
    EXPECT_EQ(bench.Peek(0, 0, CSR_DIMM_MTR(0)), WithField(mtr, step.rowField));
    const Location seen = translate();
    EXPECT_EQ(seen.status, step.status) << std::hex << seen.status;
    if (step.status == EFI_SUCCESS) EXPECT_EQ(seen.row, step.row) << std::hex << seen.row << " from " << before.row;
  }
}

}  // namespace
}  // namespace orvik::ras_test
