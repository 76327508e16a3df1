// The emulated rank counters, the engine model and the platform's error handler client.
#include "tests/ras/RasTestBench.h"

namespace orvik::ras_test {
namespace {

PlatformModel Thresholds(uint32_t Threshold) {
  PlatformModel Model = RasPlatform();
  Model.errors.threshold = Threshold;
  Model.errors.rankThresholds.push_back({0, 2, 5, 0});
  return Model;
}

TEST(RasRankErrorHardware, CountsPastTheThresholdThenSignalsOnce) {
  RasBench Bench(Thresholds(3));
  Bench.Client().SetActive(false);
  Bench.Poke(0, 1, DeviceTagCsr(3), 0xABCD00C0u);
  uint64_t Smis = Bench.Emu().Smi().SmiCount();
  for (int Error = 1; Error <= 3; Error++) {
    emu::InjectedError Result = Bench.Errors().Inject(0, 1, 3, 9);
    EXPECT_EQ(Result.counter, (uint32_t)Error);
    EXPECT_FALSE(Result.overflowed);
  }
  emu::InjectedError Fourth = Bench.Errors().Inject(0, 1, 3, 0x47);
  EXPECT_TRUE(Fourth.overflowed);
  EXPECT_TRUE(Fourth.signalled);
  EXPECT_EQ(Bench.Emu().Smi().SmiCount(), Smis + 1);
  EXPECT_EQ(Bench.OverflowStatus(0, 1), 0x08u);
  EXPECT_EQ(Bench.SocketSignal(0), SOCKET_ERROR_SIGNAL_ENABLE | SOCKET_ERROR_SIGNALLED);
  // Odd rank: the upper half of the shared counter register.
  EXPECT_EQ(Bench.Peek(0, 1, RankErrorCounterCsr(3)), 4u << 16);
  // The device lands in [5:0]; the tag bits and the rest stay.
  EXPECT_EQ(Bench.DeviceTag(0, 1, 3), 0xABCD00C7u);

  emu::InjectedError Fifth = Bench.Errors().Inject(0, 1, 3, 1);
  EXPECT_FALSE(Fifth.overflowed);
  EXPECT_EQ(Fifth.counter, 5u);
  EXPECT_EQ(Bench.Emu().Smi().SmiCount(), Smis + 1);

  // A per-rank threshold of 0 overflows on the first error.
  EXPECT_TRUE(Bench.Errors().Inject(0, 2, 5, 1).overflowed);
}

TEST(RasRankErrorHardware, OverflowStatusIsWriteOneToClear) {
  RasBench Bench(Thresholds(0));
  Bench.Client().SetActive(false);
  Bench.Errors().Inject(0, 0, 0, 1);
  Bench.Errors().Inject(0, 0, 1, 1);
  Bench.Table().RasWriteCsr(0, 0, CSR_RANK_OVERFLOW_STATUS, 0x01);
  EXPECT_EQ(Bench.OverflowStatus(0, 0), 0x02u);
  Bench.Table().RasWriteCsr(0, 0, CSR_RANK_OVERFLOW_STATUS, 0x00);
  EXPECT_EQ(Bench.OverflowStatus(0, 0), 0x02u);
}

TEST(RasRankErrorHardware, SignalDisabledOverflowsWithoutAnSmi) {
  PlatformModel Model = Thresholds(0);
  Model.errors.signalEnabled = false;
  RasBench Bench(Model);
  uint64_t Smis = Bench.Emu().Smi().SmiCount();
  emu::InjectedError Result = Bench.Errors().Inject(0, 3, 4, 1);
  EXPECT_TRUE(Result.overflowed);
  EXPECT_FALSE(Result.signalled);
  EXPECT_EQ(Bench.Emu().Smi().SmiCount(), Smis);
  EXPECT_EQ(Bench.SocketSignal(0), 0u);
  EXPECT_TRUE(Bench.Client().Records().empty());
}

TEST(RasMaintenanceEngineModel, FinishesAfterVirtualTimeAndStopsOnRequest) {
  // Node 4: its engine is outside the driver's nodes 0 to 3, so no handler answers the SMI.
  PlatformModel Model = RasPlatform();
  Model.nodes.push_back(RasNode(4));
  RasBench Bench(Model);
  emu::MaintenanceEngine &Engine = Bench.Engine();
  ASSERT_FALSE(Engine.Working(4));
  Bench.Poke(4, 0xFF, CSR_ENGINE_POSITION_HIGH, (2u << 10) | (5u << 4));
  Bench.Regs().Write({4, 0xFF, CSR_ENGINE_CONTROL}, ENGINE_CONTROL_RUN);
  ASSERT_TRUE(Engine.Working(4));
  EXPECT_EQ(Engine.Visits().back().channel, 2);
  EXPECT_EQ(Engine.Visits().back().rank, 5);

  uint64_t Smis = Bench.Emu().Smi().SmiCount();
  uint64_t RankTime = Bench.Emu().Model().errors.engineRankMicroseconds;
  Bench.Emu().Clock().Advance(RankTime - 1);
  EXPECT_TRUE(Engine.Working(4));
  EXPECT_EQ(Bench.Emu().Smi().SmiCount(), Smis);
  Bench.Emu().Clock().Advance(1);
  EXPECT_FALSE(Engine.Working(4));
  EXPECT_EQ(Bench.Emu().Smi().SmiCount(), Smis + 1);
  EXPECT_NE(Bench.Peek(4, 0xFF, CSR_ENGINE_CONTROL) & ENGINE_CONTROL_DONE, 0u);

  // The done event holds the engine until it is cleared; clearing bit 31 stops a working one.
  Bench.Regs().Write({4, 0xFF, CSR_ENGINE_CONTROL}, ENGINE_CONTROL_RUN | ENGINE_CONTROL_DONE);
  EXPECT_FALSE(Engine.Working(4));
  Bench.Regs().Write({4, 0xFF, CSR_ENGINE_CONTROL}, ENGINE_CONTROL_RUN);
  EXPECT_TRUE(Engine.Working(4));
  Bench.Regs().Write({4, 0xFF, CSR_ENGINE_CONTROL}, 0);
  EXPECT_FALSE(Engine.Working(4));
  EXPECT_FALSE(Engine.RunToNextDone());
}

TEST(RasErrorHandlerClient, TagsTheFailedDeviceOnTheErrorSmi) {
  PlatformModel Model = RasPlatform(/*RasModeFlags=*/0x02);
  Model.nodes[0].channels[2].rankPresentMask = 0xFF;
  Model.nodes[0].channels[3].rankPresentMask = 0xFF;
  RasBench Bench(Model);
  Bench.Overflow(0, 2, 3, 21);
  ASSERT_EQ(Bench.Client().Records().size(), 1u);
  const emu::ErrorSmiRecord &Record = Bench.Client().Records()[0];
  EXPECT_EQ(Record.nodeMask, 1u);
  ASSERT_EQ(Record.nodes.size(), 1u);
  const emu::NodeHandling &Node = Record.nodes[0];
  ASSERT_EQ(Node.overflows.size(), 1u);
  EXPECT_EQ(Node.overflows[0].channel, 2);
  EXPECT_EQ(Node.overflows[0].rank, 3);
  EXPECT_EQ(Node.tagStatus, EFI_SUCCESS);
  EXPECT_EQ(Node.tagged, 1);
  EXPECT_EQ(Node.failedChannel, 3);
  EXPECT_EQ(Node.failedDimm, 0);
  EXPECT_EQ(Node.failedRank, 3);
  ASSERT_EQ(Node.tags.size(), 2u);
  EXPECT_EQ(Node.tags[0].channel, 2);
  EXPECT_EQ(Node.tags[0].after, 0x80u | 21);
  EXPECT_EQ(Node.tags[1].channel, 3);
  EXPECT_EQ(Node.tags[1].after, 0x80u | 21);
  EXPECT_EQ(Bench.OverflowStatus(0, 2), 0u);
  EXPECT_EQ(Bench.SocketSignal(0), SOCKET_ERROR_SIGNAL_ENABLE);

  // The tagged rank overflows again: reported, but not tagged twice.
  Bench.Overflow(0, 2, 3, 21);
  ASSERT_EQ(Bench.Client().Records().size(), 2u);
  EXPECT_EQ(Bench.Client().Records()[1].nodeMask, 1u);
  EXPECT_EQ(Bench.Client().Records()[1].nodes[0].tagged, 0);
  EXPECT_TRUE(Bench.Client().Records()[1].nodes[0].tags.empty());
}

}  // namespace
}  // namespace orvik::ras_test
