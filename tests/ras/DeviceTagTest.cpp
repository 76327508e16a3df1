// Overflow handling and device tagging through the published table, on the emulated rank
// counters. The error handler client is off here so each test drives the slots itself.
#include "driver/ras/DeviceTagRecord.h"
#include "driver/ras/NodeMask.h"
#include "tests/ras/RasTestBench.h"

namespace orvik::ras_test {
namespace {

constexpr uint8_t kLockstep = 0x02;

PlatformModel WithoutSignal(PlatformModel Model) {
  Model.errors.signalEnabled = false;  // overflows stay unsignalled: no SMI, no client
  return Model;
}

struct QuietBench : RasBench {
  explicit QuietBench(PlatformModel Model, const std::function<void(RasBench &)> &BeforeBoot = {})
      : RasBench(std::move(Model), BeforeBoot) {
    Client().SetActive(false);
  }
};

uint8_t Tag(RasBench &Bench, uint8_t Node, EFI_STATUS *Status = nullptr) {
  uint8_t Tagged = 0xAA;
  EFI_STATUS S = Bench.Table().RequestDeviceTag(Node, 0, &Tagged);
  if (Status != nullptr) {
    *Status = S;
  }
  return Tagged;
}

TEST(RasDeviceTag, TaggingOffTouchesNoRegister) {
  QuietBench Bench(RasPlatform(0, /*RasEnableFlags=*/0x04));
  Bench.Overflow(0, 0, 1, 3);
  uint64_t Before = Bench.TotalAccesses();
  EFI_STATUS Status = EFI_NOT_READY;
  EXPECT_EQ(Tag(Bench, 0, &Status), 0);
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Bench.TotalAccesses(), Before);
  EXPECT_EQ(Bench.OverflowStatus(0, 0), 0x02u);
}

TEST(RasDeviceTag, TagsFirstOverflowedRankAndRecordsIt) {
  QuietBench Bench(RasPlatform());
  Bench.Poke(0, 2, DeviceTagCsr(4), 0x40);  // bit 6 is kept by the tag
  Bench.Overflow(0, 2, 4, 5);
  Bench.Overflow(0, 3, 0, 7);
  EXPECT_EQ(Tag(Bench, 0), 1);
  EXPECT_EQ(Bench.DeviceTag(0, 2, 4), 0xC5u);
  EXPECT_EQ(GetChannelTagRecord(0, 2)->RankTag[4], 0xC5);
  EXPECT_EQ(Bench.OverflowStatus(0, 2), 0u);
  EXPECT_EQ(Bench.Errors().Counter(0, 2, 4), 0u);
  // One rank per request: channel 3 is still waiting.
  EXPECT_EQ(Bench.OverflowStatus(0, 3), 0x01u);
  EXPECT_EQ(Bench.DeviceTag(0, 3, 0), 7u);
  EXPECT_EQ(Tag(Bench, 0), 1);
  EXPECT_EQ(Bench.DeviceTag(0, 3, 0), 0x87u);
  EXPECT_EQ(Tag(Bench, 0), 0);

  uint8_t Channel = 0xEE, Dimm = 0xEE, Rank = 0xEE;
  Bench.Table().GetLastFailedDevice(0, &Channel, &Dimm, &Rank);
  EXPECT_EQ(Channel, 3);
  EXPECT_EQ(Dimm, 0);
  EXPECT_EQ(Rank, 0);
}

struct FailedDeviceCase {
  uint8_t dimmCount;
  uint8_t rank;  // logical
  uint8_t dimm;
  uint8_t rankInDimm;
};

void PrintTo(const FailedDeviceCase &Case, std::ostream *Out) {
  *Out << "dimmCount " << +Case.dimmCount << " rank " << +Case.rank;
}

class RasFailedDevice : public ::testing::TestWithParam<FailedDeviceCase> {};

TEST_P(RasFailedDevice, LogicalRankNamesDimmAndRank) {
  const FailedDeviceCase Case = GetParam();
  PlatformModel Model = RasPlatform();
  emu::ChannelModel &Channel = Model.nodes[0].channels[1];
  Channel.dimmCount = Case.dimmCount;
  Channel.rankPresentMask = 0xFF;
  QuietBench Bench(Model);
  Bench.Overflow(0, 1, Case.rank, 2);
  EXPECT_EQ(Tag(Bench, 0), 1);
  uint8_t C = 0xEE, D = 0xEE, R = 0xEE;
  Bench.Table().GetLastFailedDevice(0, &C, &D, &R);
  EXPECT_EQ(C, 1);
  EXPECT_EQ(D, Case.dimm);
  EXPECT_EQ(R, Case.rankInDimm);
}

INSTANTIATE_TEST_SUITE_P(Ranks, RasFailedDevice,
                         ::testing::Values(FailedDeviceCase{3, 6, 2, 0}, FailedDeviceCase{3, 7, 2, 1},
                                           FailedDeviceCase{3, 5, 1, 1}, FailedDeviceCase{2, 6, 1, 2},
                                           FailedDeviceCase{2, 1, 0, 1}));

PlatformModel AllRanksPresent(PlatformModel Model) {
  for (auto &Node : Model.nodes) {
    for (auto &Channel : Node.channels) {
      Channel.rankPresentMask = 0xFF;
    }
  }
  return Model;
}

TEST(RasDeviceTag, LockstepWideDeviceTwentyTagsBothChannels) {
  QuietBench Bench(AllRanksPresent(RasPlatform(kLockstep)));
  Bench.Poke(0, 1, DeviceTagCsr(2), 0x40 | 0x11);  // partner: bit 6 kept, its device replaced
  Bench.Overflow(0, 0, 2, 20);
  EXPECT_EQ(Tag(Bench, 0), 1);
  EXPECT_EQ(Bench.DeviceTag(0, 0, 2), 0x80u | 20);
  EXPECT_EQ(Bench.DeviceTag(0, 1, 2), 0xC0u | 20);
  EXPECT_EQ(GetChannelTagRecord(0, 0)->RankTag[2], 0x80 | 20);
  EXPECT_EQ(GetChannelTagRecord(0, 1)->RankTag[2], 0xC0 | 20);
  uint8_t Channel = 0xEE, Dimm = 0xEE, Rank = 0xEE;
  Bench.Table().GetLastFailedDevice(0, &Channel, &Dimm, &Rank);
  EXPECT_EQ(Channel, 1);
  EXPECT_EQ(Dimm, 0);
  EXPECT_EQ(Rank, 2);
  // Both ranks are tagged now: an overflow on the partner's rank 2 is left alone.
  Bench.Overflow(0, 1, 2, 3);
  EXPECT_EQ(Tag(Bench, 0), 0);
  EXPECT_EQ(Bench.OverflowStatus(0, 1), 0x04u);
}

struct PartnerCase {
  uint8_t channel;
  uint8_t wide;
  uint32_t deviceTag;  // register value the hardware holds when the overflow is found
  uint8_t failedChannel;
};

void PrintTo(const PartnerCase &Case, std::ostream *Out) {
  *Out << "channel " << +Case.channel << (Case.wide ? " wide" : " narrow") << " tag 0x" << std::hex
       << Case.deviceTag;
}

class RasLockstepFailedChannel : public ::testing::TestWithParam<PartnerCase> {};

// The device's half of the pair decides the channel; pairs are (0, 1) and (2, 3).
TEST_P(RasLockstepFailedChannel, DevicePositionPicksTheHalfOfThePair) {
  const PartnerCase Case = GetParam();
  PlatformModel Model = AllRanksPresent(RasPlatform(kLockstep));
  Model.nodes[0].channels[Case.channel].dimms[0].wideDeviceRanks = Case.wide;
  QuietBench Bench(Model);
  Bench.Overflow(0, Case.channel, 1, 0);
  Bench.Poke(0, Case.channel, DeviceTagCsr(1), Case.deviceTag);
  EXPECT_EQ(Tag(Bench, 0), 1);
  uint8_t Channel = 0xEE, Dimm = 0xEE, Rank = 0xEE;
  Bench.Table().GetLastFailedDevice(0, &Channel, &Dimm, &Rank);
  EXPECT_EQ(Channel, Case.failedChannel);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, RasLockstepFailedChannel,
    ::testing::Values(PartnerCase{0, 1, 20, 1}, PartnerCase{0, 1, 17, 0}, PartnerCase{0, 0, 9, 1},
                      PartnerCase{0, 0, 8, 0}, PartnerCase{1, 1, 20, 0}, PartnerCase{3, 1, 18, 2},
                      PartnerCase{2, 0, 9, 3},
                      // Only [5:0] is the device: bits 6 and 7 do not move it.
                      PartnerCase{0, 0, 0xC4, 0}));

TEST(RasDeviceTag, OddLockstepChannelTagsOnlyItself) {
  QuietBench Bench(AllRanksPresent(RasPlatform(kLockstep)));
  Bench.Overflow(0, 1, 3, 20);
  EXPECT_EQ(Tag(Bench, 0), 1);
  EXPECT_EQ(Bench.DeviceTag(0, 1, 3), 0x80u | 20);
  EXPECT_EQ(Bench.DeviceTag(0, 0, 3), 0u);
  EXPECT_EQ(Bench.Regs().Writes({0, 0, DeviceTagCsr(3)}), 0u);
  EXPECT_EQ(Bench.Regs().Writes({0, 2, DeviceTagCsr(3)}), 0u);
}

TEST(RasDeviceTag, TaggedRankKeepsItsOverflowAndIsNotProbedAgain) {
  QuietBench Bench(RasPlatform());
  Bench.Overflow(0, 0, 1, 4);
  ASSERT_EQ(Tag(Bench, 0), 1);
  Bench.Overflow(0, 0, 1, 6);
  uint64_t CounterWrites = Bench.Regs().Writes({0, 0, RankErrorCounterCsr(1)});
  EXPECT_EQ(Tag(Bench, 0), 0);
  EXPECT_EQ(Bench.OverflowStatus(0, 0), 0x02u);
  EXPECT_EQ(Bench.DeviceTag(0, 0, 1), 0x86u);  // the hardware's device, tag bit as before
  EXPECT_EQ(Bench.Regs().Writes({0, 0, RankErrorCounterCsr(1)}), CounterWrites);
}

TEST(RasDeviceTag, EligibilityRebuildKeepsTaggedRanksBlocked) {
  QuietBench Bench(RasPlatform());
  Bench.Overflow(0, 1, 4, 9);
  ASSERT_EQ(Tag(Bench, 0), 1);
  EXPECT_EQ(Bench.Table().InitTagEligibility(), EFI_SUCCESS);
  Bench.Overflow(0, 1, 4, 10);
  EXPECT_EQ(Tag(Bench, 0), 0);
  EXPECT_EQ(Bench.OverflowStatus(0, 1), 0x10u);
}

TEST(RasDeviceTag, AbsentRanksAndLockstepOnlyChannelsAreNotEligible) {
  PlatformModel Model = RasPlatform();
  Model.nodes[0].channels[2].channelFlags = 0x10;  // taggable only in lockstep
  QuietBench Bench(Model);
  Bench.Overflow(0, 0, 2, 1);  // logical rank 2 is not present
  Bench.Overflow(0, 2, 0, 1);
  EXPECT_EQ(Tag(Bench, 0), 0);
  EXPECT_EQ(Bench.OverflowStatus(0, 0), 0x04u);
  EXPECT_EQ(Bench.OverflowStatus(0, 2), 0x01u);
}

TEST(RasDeviceTag, ModesOtherThanTagging) {
  QuietBench Bench(RasPlatform());
  Bench.Overflow(0, 0, 0, 1);
  uint8_t Tagged = 0xAA;
  EXPECT_EQ(Bench.Table().RequestDeviceTag(0, 1, &Tagged), EFI_SUCCESS);
  EXPECT_EQ(Tagged, 0);
  Tagged = 0xAA;
  EXPECT_EQ(Bench.Table().RequestDeviceTag(0, 2, &Tagged), EFI_UNSUPPORTED);
  EXPECT_EQ(Tagged, 0xAA);
  EXPECT_EQ(Bench.OverflowStatus(0, 0), 0x01u);
}

// The eligibility map covers nodes 0 to 3: a request on a higher node tags nothing but takes
// the overflow as a tag would, so the rank counts and signals again.
TEST(RasDeviceTag, NodesAboveThreeAcknowledgeTheOverflowWithoutTagging) {
  for (uint8_t Node : {4, 5, 6, 7}) {
    PlatformModel Model = RasPlatform();
    Model.nodes.push_back(RasNode(Node));
    QuietBench Bench(Model);
    Bench.Poke(Node, 1, DeviceTagCsr(4), 0x40);
    Bench.Overflow(Node, 1, 4, 9);
    uint32_t Mask = 0;
    Bench.Table().ScanErrorOverflow(&Mask);
    ASSERT_EQ(Mask, 1u << Node) << "node " << +Node;
    EFI_STATUS Status = EFI_NOT_READY;
    EXPECT_EQ(Tag(Bench, Node, &Status), 0) << "node " << +Node;
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Bench.OverflowStatus(Node, 1), 0u) << "node " << +Node;
    EXPECT_EQ(Bench.Errors().Counter(Node, 1, 4), 0u) << "node " << +Node;
    EXPECT_EQ(Bench.DeviceTag(Node, 1, 4), 0x49u) << "no tag written on node " << +Node;
    UINT32 Pending = 1;
    UpdateNodeMask(Node, NODE_MASK_GET_PENDING, &Pending);
    EXPECT_EQ(Pending, 0u) << "node " << +Node;
    // The next overflow of the same rank is signalled and found again.
    Bench.Overflow(Node, 1, 4, 9);
    EXPECT_NE(Bench.SocketSignal(Node >> 1) & SOCKET_ERROR_SIGNALLED, 0u) << "node " << +Node;
    Bench.Table().ScanErrorOverflow(&Mask);
    EXPECT_EQ(Mask, 1u << Node) << "node " << +Node;
  }
}

// A disabled node whose channel records say enabled: every service leaves its registers, and
// its socket's shared signal, alone and reports the success value.
TEST(RasDisabledNode, EveryServiceIgnoresIt) {
  PlatformModel Model = RasPlatform();
  Model.nodes.push_back(RasNode(1));
  Model.nodes.back().enabled = 0;
  QuietBench Bench(WithoutSignal(Model));
  Bench.Poke(1, 0, CSR_RANK_OVERFLOW_STATUS, 0x01);
  Bench.Poke(1, CSR_LEVEL_ALL, CSR_ENGINE_CONTROL, ENGINE_CONTROL_RUN);
  Bench.Poke(0, 0, CSR_SOCKET_ERROR_SIGNAL, SOCKET_ERROR_SIGNAL_ENABLE | SOCKET_ERROR_SIGNALLED);
  struct Case {
    const char *Name;
    std::function<EFI_STATUS(RAS_SERVICE_TABLE &, uint8_t *)> Call;
    uint8_t Expected;
  };
  const Case Cases[] = {
      {"CheckRankErrorOverflow", [](RAS_SERVICE_TABLE &T, uint8_t *Out) { return T.CheckRankErrorOverflow(1, 0, Out); }, 0},
      {"RequestDeviceTag", [](RAS_SERVICE_TABLE &T, uint8_t *Out) { return T.RequestDeviceTag(1, 0, Out); }, 0},
      {"SuspendMaintenanceEngine", [](RAS_SERVICE_TABLE &T, uint8_t *) { return T.SuspendMaintenanceEngine(1); }, 0xAA},
      {"ResumeMaintenanceEngine", [](RAS_SERVICE_TABLE &T, uint8_t *) { return T.ResumeMaintenanceEngine(1); }, 0xAA},
  };
  for (const Case &C : Cases) {
    uint64_t Before = Bench.TotalAccesses();
    uint8_t Out = 0xAA;
    EXPECT_EQ(C.Call(Bench.Table(), &Out), EFI_SUCCESS) << C.Name;
    EXPECT_EQ(Out, C.Expected) << C.Name;
    EXPECT_EQ(Bench.TotalAccesses(), Before) << C.Name;
  }
  EXPECT_EQ(Bench.OverflowStatus(1, 0), 0x01u);
  EXPECT_EQ(Bench.Peek(1, CSR_LEVEL_ALL, CSR_ENGINE_CONTROL), ENGINE_CONTROL_RUN);
  EXPECT_EQ(Bench.SocketSignal(0), SOCKET_ERROR_SIGNAL_ENABLE | SOCKET_ERROR_SIGNALLED);
}

TEST(RasNodeArguments, NodesAboveSevenAreRefusedWithOutputsUntouched) {
  QuietBench Bench(RasPlatform());
  uint64_t Before = Bench.TotalAccesses();
  uint8_t Out = 0xAA;
  EXPECT_EQ(Bench.Table().RequestDeviceTag(8, 0, &Out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bench.Table().CheckRankErrorOverflow(200, 0, &Out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Out, 0xAA);
  uint8_t Channel = 0xAA, Dimm = 0xAA, Rank = 0xAA;
  Bench.Table().GetLastFailedDevice(8, &Channel, &Dimm, &Rank);
  EXPECT_EQ(Channel, 0xAA);
  EXPECT_EQ(Dimm, 0xAA);
  EXPECT_EQ(Rank, 0xAA);
  // The engine slots cover nodes 0 to 3; any other node is left alone.
  EXPECT_EQ(Bench.Table().SuspendMaintenanceEngine(4), EFI_SUCCESS);
  EXPECT_EQ(Bench.Table().ResumeMaintenanceEngine(255), EFI_SUCCESS);
  EXPECT_EQ(Bench.TotalAccesses(), Before);
}

TEST(RasOverflowCheck, FindsOneRankClearsItAndAcknowledgesTheSocket) {
  QuietBench Bench(WithoutSignal(RasPlatform()));
  Bench.Overflow(0, 1, 5, 2);
  Bench.Overflow(0, 1, 4, 2);
  Bench.Errors().Inject(0, 1, 4, 2);  // rank 4 shares the register with rank 5
  uint8_t Found = 0xAA;
  EXPECT_EQ(Bench.Table().CheckRankErrorOverflow(0, 1, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, 0);
  EXPECT_EQ(Bench.OverflowStatus(0, 1), 0x30u);

  EXPECT_EQ(Bench.Table().CheckRankErrorOverflow(0, 0, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, 1);
  EXPECT_EQ(Bench.OverflowStatus(0, 1), 0x20u);  // rank 4 first; rank 5 waits for the next call
  EXPECT_EQ(Bench.Peek(0, 1, RankErrorCounterCsr(4)),
            0x00008000u | (Bench.Errors().Counter(0, 1, 5) << 16));
  EXPECT_EQ(Bench.SocketSignal(0), SOCKET_ERROR_SIGNAL_ENABLE);

  EXPECT_EQ(Bench.Table().CheckRankErrorOverflow(0, 0, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, 1);
  EXPECT_EQ(Bench.Peek(0, 1, RankErrorCounterCsr(5)), 0x80000000u);
  EXPECT_EQ(Bench.Table().CheckRankErrorOverflow(0, 0, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, 0);
}

TEST(RasOverflowScan, ReportsSignalledNodesAndLeavesTheOverflowForTagging) {
  PlatformModel Model = RasPlatform();
  Model.nodes.push_back(RasNode(2));
  Model.nodes.push_back(RasNode(5));
  QuietBench Bench(Model);
  Bench.Overflow(2, 3, 1, 4);
  Bench.Overflow(5, 0, 0, 4);
  ASSERT_EQ(Bench.SocketSignal(1), SOCKET_ERROR_SIGNAL_ENABLE | SOCKET_ERROR_SIGNALLED);
  uint32_t Mask = 0xFFFFFFFF;
  Bench.Table().ScanErrorOverflow(&Mask);
  EXPECT_EQ(Mask, (1u << 2) | (1u << 5));
  EXPECT_EQ(Bench.SocketSignal(1), SOCKET_ERROR_SIGNAL_ENABLE);
  EXPECT_EQ(Bench.SocketSignal(2), SOCKET_ERROR_SIGNAL_ENABLE);
  EXPECT_EQ(Bench.OverflowStatus(2, 3), 0x02u);
  EXPECT_NE(Bench.Errors().Counter(2, 3, 1), 0u);
  // Acknowledged: a second scan finds nothing until the next signal.
  Bench.Table().ScanErrorOverflow(&Mask);
  EXPECT_EQ(Mask, 0u);
  // Nothing in the driver sets the overflow node mask.
  Bench.Table().GetOverflowNodeMask(&Mask);
  EXPECT_EQ(Mask, 0u);
}

TEST(RasOverflowScan, SignalNotEnabledReportsAndWritesNothing) {
  QuietBench Bench(WithoutSignal(RasPlatform()));
  Bench.Overflow(0, 0, 0, 1);
  Bench.Poke(0, 0, CSR_SOCKET_ERROR_SIGNAL, SOCKET_ERROR_SIGNALLED);  // raised, not enabled
  uint64_t Writes = Bench.Regs().TotalWrites();
  uint32_t Mask = 0xFFFFFFFF;
  Bench.Table().ScanErrorOverflow(&Mask);
  EXPECT_EQ(Mask, 0u);
  EXPECT_EQ(Bench.Regs().TotalWrites(), Writes);
}

}  // namespace
}  // namespace orvik::ras_test
