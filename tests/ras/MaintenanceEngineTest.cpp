// The maintenance engine's slots, its two root handlers and the pass machine, driven by the
// emulated engine's done events over virtual time.
#include "driver/ras/MaintenanceEngine.h"
#include "tests/ras/RasTestBench.h"
#include "tests/support/BootedPlatform.h"

namespace orvik::ras_test {
namespace {

constexpr uint8_t kEngineHandlerWanted = 0x04;
constexpr uint32_t kRestartBits = ENGINE_CONTROL_RUN | ENGINE_CONTROL_ARMED | ENGINE_CONTROL_RESTART;

PlatformModel Running(PlatformModel Model) {
  Model.errors.engineStartAtBoot = true;
  return Model;
}

uint32_t Position(uint8_t Channel, uint8_t Rank) {
  return ((uint32_t)Channel << ENGINE_POSITION_CHANNEL_SHIFT) |
         ((uint32_t)Rank << ENGINE_POSITION_RANK_SHIFT);
}

uint32_t EngineReg(RasBench &Bench, uint32_t Csr) { return Bench.Peek(0, 0xFF, Csr); }

TEST(RasEngineControl, SuspendSavesARunningEngineAndResumeRestartsIt) {
  RasBench Bench(Running(RasPlatform()));
  Bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_LOW, 0x1234);
  Bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_HIGH, Position(3, 5));
  uint32_t Control = EngineReg(Bench, CSR_ENGINE_CONTROL);
  ASSERT_TRUE(Bench.Engine().Working(0));

  EXPECT_EQ(Bench.Table().SuspendMaintenanceEngine(0), EFI_SUCCESS);
  EXPECT_FALSE(Bench.Engine().Working(0));
  EXPECT_EQ(EngineReg(Bench, CSR_ENGINE_CONTROL), Control & ~ENGINE_CONTROL_RUN);

  Bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_LOW, 0);
  Bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_HIGH, 0);
  EXPECT_EQ(Bench.Table().ResumeMaintenanceEngine(0), EFI_SUCCESS);
  EXPECT_EQ(EngineReg(Bench, CSR_ENGINE_CONTROL), Control);
  EXPECT_EQ(EngineReg(Bench, CSR_ENGINE_POSITION_LOW), 0x1234u);
  ASSERT_TRUE(Bench.Engine().Working(0));
  EXPECT_EQ(Bench.Engine().Visits().back().channel, 3);
  EXPECT_EQ(Bench.Engine().Visits().back().rank, 5);
}

// One saved state per node, never invalidated: suspending a stopped engine saves nothing, so
// a later resume restarts the engine where the last running suspend left it.
TEST(RasEngineControl, SuspendOfAStoppedEngineSavesNothing) {
  RasBench Bench(Running(RasPlatform()));
  Bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_HIGH, Position(2, 1));
  Bench.Table().SuspendMaintenanceEngine(0);
  Bench.Table().ResumeMaintenanceEngine(0);
  Bench.Regs().Write({0, 0xFF, CSR_ENGINE_CONTROL}, 0);  // someone stops it
  Bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_HIGH, Position(1, 4));

  uint64_t Writes = Bench.Regs().TotalWrites();
  EXPECT_EQ(Bench.Table().SuspendMaintenanceEngine(0), EFI_SUCCESS);
  EXPECT_EQ(Bench.Regs().TotalWrites(), Writes);

  Bench.Table().ResumeMaintenanceEngine(0);
  EXPECT_EQ(EngineReg(Bench, CSR_ENGINE_POSITION_HIGH), Position(2, 1));
  EXPECT_TRUE(Bench.Engine().Working(0));
}

TEST(RasEngineControl, ResumeWithoutSuspendWritesTheZeroState) {
  RasBench Bench(RasPlatform());
  Bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_HIGH, Position(1, 1));
  Bench.Table().ResumeMaintenanceEngine(0);
  EXPECT_EQ(EngineReg(Bench, CSR_ENGINE_POSITION_HIGH), 0u);
  EXPECT_EQ(EngineReg(Bench, CSR_ENGINE_CONTROL) & ENGINE_CONTROL_RUN, 0u);
  EXPECT_FALSE(Bench.Engine().Working(0));
}

// Channel registers as memory initialisation left them; channel 3 carries no DIMM.
constexpr uint32_t kRankMask = 0x10000001u;
constexpr uint32_t kParam0 = 0x4000u | (5u << 2) | 1u;
constexpr uint32_t kParam1 = 0x4000u | (3u << 2) | 2u;
constexpr uint32_t kParam2 = 0xFFFF0000u;  // field 0
constexpr uint32_t kPassRankMask = (kRankMask & ~(0xFFFu << 15)) | 0x2AA8000u;

uint32_t WithField(uint32_t Value, uint32_t Field) { return (Value & ~0x1Cu) | ((Field & 7u) << 2); }

PlatformModel PassPlatform() {
  PlatformModel Model = Running(RasPlatform());
  Model.nodes[0].channels[3].dimms = {};
  Model.nodes[0].channels[3].rankPresentMask = 0;
  return Model;
}

void ProgramChannels(RasBench &Bench) {
  for (uint8_t Channel = 0; Channel < 4; Channel++) {
    Bench.Poke(0, Channel, CSR_CHANNEL_MAP_SELECT, kRankMask);
    Bench.Poke(0, Channel, CSR_DIMM_MTR(0), kParam0);
    Bench.Poke(0, Channel, CSR_DIMM_MTR(1), kParam1);
    Bench.Poke(0, Channel, CSR_DIMM_MTR(2), kParam2);
  }
}

struct PassStep {
  uint16_t state;          // after the step
  uint32_t rankMask;       // channels 0..2
  uint32_t param[3];
  uint32_t positionHigh;   // where the engine restarts
};

TEST(RasPassMachine, CyclesThroughThePassesOverEngineDoneSmis) {
  RasBench Bench(PassPlatform(), ProgramChannels);
  ASSERT_EQ(mPassState[0], PASS_STATE_A);
  EXPECT_NE(EngineReg(Bench, CSR_ENGINE_CONTROL) & ENGINE_CONTROL_ARMED, 0u);

  // Four qualifying ranks per channel: pass A lowers each field by four, pass B sets it two
  // below the saved value, pass C puts everything back.
  const PassStep Steps[] = {
      {PASS_STATE_B, kPassRankMask, {WithField(kParam0, 1), WithField(kParam1, 7), WithField(kParam2, 4)},
       Position(0, 1)},
      {PASS_STATE_C, kPassRankMask, {WithField(kParam0, 3), WithField(kParam1, 1), WithField(kParam2, 6)},
       Position(0, 5)},
      {PASS_STATE_A, kRankMask, {kParam0, kParam1, kParam2}, Position(1, 0)},
      {PASS_STATE_B, kPassRankMask, {WithField(kParam0, 1), WithField(kParam1, 7), WithField(kParam2, 4)},
       Position(1, 1)},
  };
  for (const PassStep &Step : Steps) {
    SCOPED_TRACE(testing::Message() << "to state " << Step.state);
    ASSERT_TRUE(Bench.Engine().RunToNextDone());
    EXPECT_EQ(mPassState[0], Step.state);
    for (uint8_t Channel = 0; Channel < 3; Channel++) {
      EXPECT_EQ(Bench.Peek(0, Channel, CSR_CHANNEL_MAP_SELECT), Step.rankMask);
      EXPECT_EQ(Bench.Peek(0, Channel, CSR_DIMM_MTR(0)), Step.param[0]);
      EXPECT_EQ(Bench.Peek(0, Channel, CSR_DIMM_MTR(1)), Step.param[1]);
      EXPECT_EQ(Bench.Peek(0, Channel, CSR_DIMM_MTR(2)), Step.param[2]);
    }
    // A channel whose registers were never saved is never written.
    EXPECT_EQ(Bench.Peek(0, 3, CSR_CHANNEL_MAP_SELECT), kRankMask);
    EXPECT_EQ(Bench.Peek(0, 3, CSR_DIMM_MTR(0)), kParam0);
    EXPECT_EQ(Bench.Regs().Writes({0, 3, CSR_DIMM_MTR(0)}), 0u);

    EXPECT_EQ(EngineReg(Bench, CSR_ENGINE_POSITION_HIGH), Step.positionHigh);
    EXPECT_EQ(EngineReg(Bench, CSR_ENGINE_POSITION_LOW), 0u);
    uint32_t Control = EngineReg(Bench, CSR_ENGINE_CONTROL);
    EXPECT_EQ(Control & kRestartBits, kRestartBits);
    EXPECT_EQ(Control & ENGINE_CONTROL_DONE, 0u);
    EXPECT_TRUE(Bench.Engine().Working(0));
  }
}

// A pass with no qualifying rank falls through to the next one in the same SMI.
TEST(RasPassMachine, PassWithoutQualifyingRanksFallsThrough) {
  PlatformModel Model = PassPlatform();
  for (auto &Channel : Model.nodes[0].channels) {
    for (auto &Dimm : Channel.dimms) {
      Dimm.rankEnabled = {0, 0, 0, 0};
      Dimm.dimmFlags = Dimm.present ? 0x08 : 0;  // odd ranks count for pass B only
    }
  }
  RasBench Bench(Model, ProgramChannels);
  ASSERT_EQ(mPassState[0], PASS_STATE_A);
  ASSERT_TRUE(Bench.Engine().RunToNextDone());
  EXPECT_EQ(mPassState[0], PASS_STATE_C);
  EXPECT_EQ(Bench.Peek(0, 0, CSR_DIMM_MTR(0)), WithField(kParam0, 3));
  ASSERT_TRUE(Bench.Engine().RunToNextDone());
  EXPECT_EQ(mPassState[0], PASS_STATE_A);
  EXPECT_EQ(Bench.Peek(0, 0, CSR_DIMM_MTR(0)), kParam0);
}

struct PositionCase {
  const char *name;
  uint32_t channelSkip;
  uint8_t channel, rank;        // where the engine works
  uint8_t nextChannel, nextRank;  // where it restarts
};

void PrintTo(const PositionCase &Case, std::ostream *Out) { *Out << Case.name; }

class RasRankPosition : public ::testing::TestWithParam<PositionCase> {};

// Channel 0 takes part in the passes (pass A hides its DIMM ranks 0 and 2); channel 1 is a
// three-DIMM channel with logical ranks 0, 6 and 7 outside the passes; 2 and 3 are disabled.
PlatformModel PositionPlatform() {
  PlatformModel Model = Running(RasPlatform());
  emu::ChannelModel &Three = Model.nodes[0].channels[1];
  Three.dimmCount = 3;
  Three.rankPresentMask = 0xC1;
  Three.dimms = {};
  Model.nodes[0].channels[2].enabled = 0;
  Model.nodes[0].channels[3].enabled = 0;
  return Model;
}

TEST_P(RasRankPosition, RestartsAtTheNextVisitableRank) {
  const PositionCase Case = GetParam();
  RasBench Bench(PositionPlatform());
  Bench.Poke(0, 0xFF, CSR_ENGINE_CHANNEL_SKIP, Case.channelSkip);
  Bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_HIGH, Position(Case.channel, Case.rank) | 0xF000u);
  ASSERT_TRUE(Bench.Engine().RunToNextDone());
  EXPECT_EQ(EngineReg(Bench, CSR_ENGINE_POSITION_HIGH),
            Position(Case.nextChannel, Case.nextRank) | 0xF000u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RasRankPosition,
    ::testing::Values(
        // Three DIMMs: engine ranks 8 and 9 (DIMM 2) are logical ranks 6 and 7.
        PositionCase{"ThreeDimmSix", 0, 1, 1, 1, 8}, PositionCase{"ThreeDimmSeven", 0, 1, 8, 1, 9},
        PositionCase{"WrapsToChannelZero", 0, 1, 9, 0, 1},
        PositionCase{"AllChannelsExcluded", 0x0F, 0, 0, 3, 15},
        PositionCase{"ExcludedChannelMovesOn", 0x02, 1, 0, 0, 1},
        PositionCase{"SkippedRank", (1u << 5) | (6u << 11), 1, 1, 1, 9}),
    [](const ::testing::TestParamInfo<PositionCase> &Info) { return std::string(Info.param.name); });

TEST(RasRankPosition, NoVisitableRankEndsTheSearch) {
  PlatformModel Model = Running(RasPlatform());
  for (auto &Channel : Model.nodes[0].channels) {
    Channel.rankPresentMask = 0;
  }
  RasBench Bench(Model);
  Bench.Poke(0, 0xFF, CSR_ENGINE_POSITION_HIGH, Position(2, 3));
  ASSERT_TRUE(Bench.Engine().RunToNextDone());
  EXPECT_EQ(EngineReg(Bench, CSR_ENGINE_POSITION_HIGH), Position(3, 15));
}

struct HandlerOrderCase {
  const char *name;
  uint8_t rasEnableFlags;
  bool eventHandler;  // EngineEventRootHandler registered ahead of the pass handler
};

void PrintTo(const HandlerOrderCase &Case, std::ostream *Out) { *Out << Case.name; }

class RasRootHandlerOrder : public ::testing::TestWithParam<HandlerOrderCase> {};

// With node 0 asking for the engine-event handler, it runs first on the done SMI and clears
// bits [31:28], so the pass handler never sees bit 29: the engine stays stopped.
TEST_P(RasRootHandlerOrder, EventHandlerRunsFirstAndHidesTheDoneEvent) {
  const HandlerOrderCase Case = GetParam();
  RasBench Bench(Running(RasPlatform(kEngineHandlerWanted, Case.rasEnableFlags)),
                 [](RasBench &B) {
                   ProgramChannels(B);
                   B.Poke(0, 0xFF, CSR_ENGINE_EVENT_ENABLE, 0x00040080u | 0x100u);
                 });
  ASSERT_TRUE(Bench.Engine().RunToNextDone());
  if (Case.eventHandler) {
    EXPECT_EQ(EngineReg(Bench, CSR_ENGINE_CONTROL) >> 28, 0u);
    EXPECT_EQ(EngineReg(Bench, CSR_ENGINE_EVENT_ENABLE), 0x100u);
    EXPECT_EQ(mPassState[0], PASS_STATE_A);
    EXPECT_EQ(Bench.Peek(0, 0, CSR_DIMM_MTR(0)), kParam0);
    EXPECT_FALSE(Bench.Engine().Working(0));
    EXPECT_FALSE(Bench.Engine().RunToNextDone());
  } else {
    EXPECT_EQ(EngineReg(Bench, CSR_ENGINE_EVENT_ENABLE), 0x00040180u);
    EXPECT_EQ(mPassState[0], PASS_STATE_B);
    EXPECT_TRUE(Bench.Engine().Working(0));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, RasRootHandlerOrder,
    ::testing::Values(HandlerOrderCase{"EngineServiceOn", 0x05, true},
                      HandlerOrderCase{"EngineServiceOff", 0x01, false}),
    [](const ::testing::TestParamInfo<HandlerOrderCase> &Info) { return std::string(Info.param.name); });

}  // namespace
}  // namespace orvik::ras_test

namespace orvik::ras_test {
namespace {

// CHANNEL_PARAM_0..2 are the translation's DIMM_MTR[0..2]: while the pass state is 16 or 1 a
// translation sees the geometry the passes changed. On the default platform (17 row bits, four
// qualifying ranks per channel) pass A leaves 13 row bits, which the bit maps refuse, and pass B
// 15, which drops the row's top bits.
TEST(RasPassSharedRegisters, TranslationSeesThePassGeometry) {
  PlatformModel Model = test::PlatformFromFile("default");
  Model.errors.engineStartAtBoot = true;
  // No shared mailbox area: its channel measurement would let 502 ms of virtual time pass
  // during boot, and the engine started at boot would finish its first rank in them.
  Model.mailbox.install = emu::SharedAreaInstall::None;
  RasBench Bench(Model);
  constexpr UINT64 kAddress = 0x3040000000ull;
  struct Location {
    EFI_STATUS status;
    UINT32 row;
  };
  auto Translate = [&Bench]() {
    UINT8 Socket, Mc, Channel, Dimm, Rank, Bank, BankGroup, ChipId;
    UINT32 Row = 0, Column;
    EFI_STATUS Status = Bench.Table().TranslateSystemAddress(kAddress, &Socket, &Mc, &Channel, &Dimm, &Rank,
                                                             &Row, &Column, &Bank, &BankGroup, &ChipId);
    return Location{Status, Row};
  };
  const Location Before = Translate();
  ASSERT_EQ(Before.status, EFI_SUCCESS);
  ASSERT_GE(Before.row, 1u << 15);
  const uint32_t Mtr = Bench.Peek(0, 0, CSR_DIMM_MTR(0));
  const struct {
    uint16_t state;
    uint32_t rowField;
    bool asBefore;
  } Steps[] = {{PASS_STATE_B, 1, false}, {PASS_STATE_C, 3, false}, {PASS_STATE_A, 5, true}};
  ASSERT_EQ((Mtr >> 2) & 7, 5u);
  for (const auto &Step : Steps) {
    SCOPED_TRACE(testing::Message() << "state " << Step.state);
    ASSERT_TRUE(Bench.Engine().RunToNextDone());
    ASSERT_EQ(mPassState[0], Step.state);
    EXPECT_EQ(Bench.Peek(0, 0, CSR_DIMM_MTR(0)), WithField(Mtr, Step.rowField));
    const Location Seen = Translate();
    EXPECT_EQ(Seen.status == Before.status && Seen.row == Before.row, Step.asBefore)
        << "status " << std::hex << Seen.status << " row " << Seen.row;
  }
}

}  // namespace
}  // namespace orvik::ras_test
