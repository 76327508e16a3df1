// The emulated rank counters, the engine model and the platform's error handler client.
#include "tests/ras/RasTestBench.h"

namespace orvik::ras_test {
namespace {

// Ranks use the given threshold, except rank 5 of channel 2 on node 0, whose own threshold is 0.
PlatformModel Thresholds(uint32_t threshold) {
  PlatformModel model = RasPlatform();
  model.errors.threshold = threshold;
  model.errors.rankThresholds.push_back({0, 2, 5, 0});
  return model;
}

TEST(RasRankErrorHardware, CountsPastTheThresholdThenSignalsOnce) {
  RasBench bench(Thresholds(3));
  // An active handler would clear the status and signal bits during the SMI, and the test has to
  // read them as the hardware left them.
  bench.Client().SetActive(false);
  bench.Poke(0, 1, DeviceTagCsr(3), 0xABCD00C0u);
  uint64_t smis = bench.Emu().Smi().SmiCount();
  // A count equal to the threshold is still within it: 3 of 3 does not overflow, the fourth does.
  for (int error = 1; error <= 3; error++) {
    emu::InjectedError result = bench.Errors().Inject(0, 1, 3, 9);
    EXPECT_EQ(result.counter, (uint32_t)error);
    EXPECT_FALSE(result.overflowed);
  }
  // 0x47 is wider than the device field: its low six bits are 7, and 0xC0 | 7 gives the 0xC7
  // expected below.
  emu::InjectedError fourth = bench.Errors().Inject(0, 1, 3, 0x47);
  EXPECT_TRUE(fourth.overflowed);
  EXPECT_TRUE(fourth.signalled);
  EXPECT_EQ(bench.Emu().Smi().SmiCount(), smis + 1);
  // One bit per rank: rank 3 is 1 << 3.
  EXPECT_EQ(bench.OverflowStatus(0, 1), 0x08u);
  EXPECT_EQ(bench.SocketSignal(0), SOCKET_ERROR_SIGNAL_ENABLE | SOCKET_ERROR_SIGNALLED);
  // Odd rank: the upper half of the shared counter register.
  EXPECT_EQ(bench.Peek(0, 1, RankErrorCounterCsr(3)), 4u << 16);
  // The device lands in [5:0]; the tag bits and the rest stay.
  EXPECT_EQ(bench.DeviceTag(0, 1, 3), 0xABCD00C7u);

  // The rank's overflow bit is still pending, so the fifth error moves the counter but raises no
  // new overflow and no second SMI.
  emu::InjectedError fifth = bench.Errors().Inject(0, 1, 3, 1);
  EXPECT_FALSE(fifth.overflowed);
  EXPECT_EQ(fifth.counter, 5u);
  EXPECT_EQ(bench.Emu().Smi().SmiCount(), smis + 1);

  // A per-rank threshold of 0 overflows on the first error.
  EXPECT_TRUE(bench.Errors().Inject(0, 2, 5, 1).overflowed);
}

TEST(RasRankErrorHardware, OverflowStatusIsWriteOneToClear) {
  RasBench bench(Thresholds(0));
  bench.Client().SetActive(false);
  // With threshold 0, one error each sets bits 0 and 1, status 0x03. Writing 0x01 clears only bit
  // 0; a plain register would read back 0x01 instead of 0x02.
  bench.Errors().Inject(0, 0, 0, 1);
  bench.Errors().Inject(0, 0, 1, 1);
  bench.Table().RasWriteCsr(0, 0, CSR_RANK_OVERFLOW_STATUS, 0x01);
  EXPECT_EQ(bench.OverflowStatus(0, 0), 0x02u);
  bench.Table().RasWriteCsr(0, 0, CSR_RANK_OVERFLOW_STATUS, 0x00);
  EXPECT_EQ(bench.OverflowStatus(0, 0), 0x02u);
}

TEST(RasRankErrorHardware, SignalDisabledOverflowsWithoutAnSmi) {
  // The setting goes into the model before the bench is built from it. The client stays active
  // here, so its empty record list shows that no SMI reached it.
  PlatformModel model = Thresholds(0);
  model.errors.signalEnabled = false;
  RasBench bench(model);
  uint64_t smis = bench.Emu().Smi().SmiCount();
  emu::InjectedError result = bench.Errors().Inject(0, 3, 4, 1);
  EXPECT_TRUE(result.overflowed);
  EXPECT_FALSE(result.signalled);
  EXPECT_EQ(bench.Emu().Smi().SmiCount(), smis);
  EXPECT_EQ(bench.SocketSignal(0), 0u);
  EXPECT_TRUE(bench.Client().Records().empty());
}

TEST(RasMaintenanceEngineModel, FinishesAfterVirtualTimeAndStopsOnRequest) {
  // Node 4: its engine is outside the driver's nodes 0 to 3, so no handler answers the SMI.
  PlatformModel model = RasPlatform();
  model.nodes.push_back(RasNode(4));
  RasBench bench(model);
  emu::MaintenanceEngine &engine = bench.Engine();
  ASSERT_FALSE(engine.Working(4));
  // The engine starts from this position, so it is written before the run bit: channel 2 from bit
  // 10 and rank 5 from bit 4 give 0x850.
  bench.Poke(4, 0xFF, CSR_ENGINE_POSITION_HIGH, (2u << 10) | (5u << 4));
  bench.Regs().Write({4, 0xFF, CSR_ENGINE_CONTROL}, ENGINE_CONTROL_RUN);
  ASSERT_TRUE(engine.Working(4));
  EXPECT_EQ(engine.Visits().back().channel, 2);
  EXPECT_EQ(engine.Visits().back().rank, 5);

  uint64_t smis = bench.Emu().Smi().SmiCount();
  uint64_t rankTime = bench.Emu().Model().errors.engineRankMicroseconds;
  // Stopping one microsecond short and then adding it pins the finish to exactly the modelled rank
  // time.
  bench.Emu().Clock().Advance(rankTime - 1);
  EXPECT_TRUE(engine.Working(4));
  EXPECT_EQ(bench.Emu().Smi().SmiCount(), smis);
  bench.Emu().Clock().Advance(1);
  EXPECT_FALSE(engine.Working(4));
  EXPECT_EQ(bench.Emu().Smi().SmiCount(), smis + 1);
  EXPECT_NE(bench.Peek(4, 0xFF, CSR_ENGINE_CONTROL) & ENGINE_CONTROL_DONE, 0u);

  // The done event holds the engine until it is cleared; clearing bit 31 stops a working one.
  bench.Regs().Write({4, 0xFF, CSR_ENGINE_CONTROL}, ENGINE_CONTROL_RUN | ENGINE_CONTROL_DONE);
  // The write cleared the done event but did not start the engine, although it carried the run
  // bit; a start takes a further write.
  EXPECT_FALSE(engine.Working(4));
  bench.Regs().Write({4, 0xFF, CSR_ENGINE_CONTROL}, ENGINE_CONTROL_RUN);
  EXPECT_TRUE(engine.Working(4));
  bench.Regs().Write({4, 0xFF, CSR_ENGINE_CONTROL}, 0);
  EXPECT_FALSE(engine.Working(4));
  EXPECT_FALSE(engine.RunToNextDone());
}

TEST(RasErrorHandlerClient, TagsTheFailedDeviceOnTheErrorSmi) {
  PlatformModel model = RasPlatform(/*RasModeFlags=*/0x02);
  model.nodes[0].channels[2].rankPresentMask = 0xFF;
  model.nodes[0].channels[3].rankPresentMask = 0xFF;
  RasBench bench(model);
  bench.Overflow(0, 2, 3, 21);
  ASSERT_EQ(bench.Client().Records().size(), 1u);
  const emu::ErrorSmiRecord &record = bench.Client().Records()[0];
  EXPECT_EQ(record.nodeMask, 1u);
  ASSERT_EQ(record.nodes.size(), 1u);
  const emu::NodeHandling &node = record.nodes[0];
  ASSERT_EQ(node.overflows.size(), 1u);
  EXPECT_EQ(node.overflows[0].channel, 2);
  EXPECT_EQ(node.overflows[0].rank, 3);
  EXPECT_EQ(node.tagStatus, EFI_SUCCESS);
  EXPECT_EQ(node.tagged, 1);
  // The error was counted on channel 2, but the failing device is reported on its partner, channel
  // 3; tags go to both channels of the pair, each 0x80 | 21 = 0x95.
  EXPECT_EQ(node.failedChannel, 3);
  EXPECT_EQ(node.failedDimm, 0);
  EXPECT_EQ(node.failedRank, 3);
  ASSERT_EQ(node.tags.size(), 2u);
  EXPECT_EQ(node.tags[0].channel, 2);
  EXPECT_EQ(node.tags[0].after, 0x80u | 21);
  EXPECT_EQ(node.tags[1].channel, 3);
  EXPECT_EQ(node.tags[1].after, 0x80u | 21);
  // The handler cleared the rank bit and the signal while keeping the enable bit, which is what
  // lets the next overflow raise an SMI.
  EXPECT_EQ(bench.OverflowStatus(0, 2), 0u);
  EXPECT_EQ(bench.SocketSignal(0), SOCKET_ERROR_SIGNAL_ENABLE);

  // The tagged rank overflows again: reported, but not tagged twice.
  bench.Overflow(0, 2, 3, 21);
  ASSERT_EQ(bench.Client().Records().size(), 2u);
  EXPECT_EQ(bench.Client().Records()[1].nodeMask, 1u);
  EXPECT_EQ(bench.Client().Records()[1].nodes[0].tagged, 0);
  EXPECT_TRUE(bench.Client().Records()[1].nodes[0].tags.empty());
}

}  // namespace
}  // namespace orvik::ras_test
