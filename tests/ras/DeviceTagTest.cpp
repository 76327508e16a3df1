// Overflow handling and device tagging through the published table, on the emulated rank
// counters. The error handler client is off here so each test drives the slots itself.
#include "driver/ras/DeviceTagRecord.h"
#include "driver/ras/NodeMask.h"
#include "tests/ras/RasTestBench.h"

namespace orvik::ras_test {
namespace {

// Boots an emulated platform, plants rank error overflows in its registers, calls slots of the
// published service table and compares status, outputs and registers afterwards. A test shapes a
// PlatformModel, hands it to QuietBench, then uses Overflow or Poke for the hardware side and
// Table() for the driver side; Tag wraps the tagging request. State carries over between calls on
// one bench: a tagged rank stays blocked, the last failed device is remembered and a socket signal
// stays raised until acknowledged, so the order of calls inside a test matters. Access and write
// counts are sampled just before the call under test, to show what it left alone.
constexpr uint8_t kLockstep = 0x02;

// Works on its own copy, so the caller's model keeps its setting and the result can go straight
// into a bench constructor.
PlatformModel WithoutSignal(PlatformModel model) {
  model.errors.signalEnabled = false;  // overflows stay unsignalled: no SMI, no client
  return model;
}

// The base constructor, which receives beforeBoot, completes before the client is switched off in
// the body. From then on a planted overflow waits until the test itself calls a slot.
struct QuietBench : RasBench {
  explicit QuietBench(PlatformModel model, const std::function<void(RasBench &)> &beforeBoot = {})
      : RasBench(std::move(model), beforeBoot) {
    Client().SetActive(false);
  }
};

// Returns the slot's output byte. It starts at 0xAA, so a slot that never writes it is
// distinguishable from one that answers 0 or 1. The status is dropped when the caller passes no
// pointer.
uint8_t Tag(RasBench &bench, uint8_t node, EFI_STATUS *status = nullptr) {
  uint8_t tagged = 0xAA;
  EFI_STATUS s = bench.Table().RequestDeviceTag(node, 0, &tagged);
  if (status != nullptr) {
    *status = s;
  }
  return tagged;
}

TEST(RasDeviceTag, TaggingOffTouchesNoRegister) {
  QuietBench bench(RasPlatform(0, /*RasEnableFlags=*/0x04));
  bench.Overflow(0, 0, 1, 3);
  // Sampled after the overflow is planted, so only the request itself can move the count.
  uint64_t before = bench.TotalAccesses();
  EFI_STATUS status = EFI_NOT_READY;
  EXPECT_EQ(Tag(bench, 0, &status), 0);
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(bench.TotalAccesses(), before);
  // 0x02 is 1 << 1: rank 1's overflow is still pending, although the request returned success.
  EXPECT_EQ(bench.OverflowStatus(0, 0), 0x02u);
}

TEST(RasDeviceTag, TagsFirstOverflowedRankAndRecordsIt) {
  QuietBench bench(RasPlatform());
  bench.Poke(0, 2, DeviceTagCsr(4), 0x40);  // bit 6 is kept by the tag
  // Channel 2 is served before channel 3. The hardware puts device 5 beside the preset bit, 0x40 |
  // 5 = 0x45, and the tag adds bit 7, giving 0xC5.
  bench.Overflow(0, 2, 4, 5);
  bench.Overflow(0, 3, 0, 7);
  EXPECT_EQ(Tag(bench, 0), 1);
  EXPECT_EQ(bench.DeviceTag(0, 2, 4), 0xC5u);
  // The software record holds the whole register value, bit 6 included, not just the device
  // number.
  EXPECT_EQ(GetChannelTagRecord(0, 2)->RankTag[4], 0xC5);
  EXPECT_EQ(bench.OverflowStatus(0, 2), 0u);
  EXPECT_EQ(bench.Errors().Counter(0, 2, 4), 0u);
  // One rank per request: channel 3 is still waiting.
  EXPECT_EQ(bench.OverflowStatus(0, 3), 0x01u);
  EXPECT_EQ(bench.DeviceTag(0, 3, 0), 7u);
  EXPECT_EQ(Tag(bench, 0), 1);
  EXPECT_EQ(bench.DeviceTag(0, 3, 0), 0x87u);
  // With both ranks tagged and acknowledged, a third request finds nothing and returns 0. It must
  // not disturb the last failed device read below, which still belongs to the second tag.
  EXPECT_EQ(Tag(bench, 0), 0);

  uint8_t channel = 0xEE, dimm = 0xEE, rank = 0xEE;
  bench.Table().GetLastFailedDevice(0, &channel, &dimm, &rank);
  EXPECT_EQ(channel, 3);
  EXPECT_EQ(dimm, 0);
  EXPECT_EQ(rank, 0);
}

// Maps a logical rank to its DIMM. With two DIMMs each has four ranks, so rank 6 is DIMM 1 rank 2.
// With three, logical ranks 6 and 7 belong to DIMM 2 as its ranks 0 and 1, while rank 5 stays DIMM
// 1 rank 1.
struct FailedDeviceCase {
  uint8_t dimmCount;
  uint8_t rank;  // logical
  uint8_t dimm;
  uint8_t rankInDimm;
};

// The unary plus promotes uint8_t to int; without it the stream would print the values as
// characters.
void PrintTo(const FailedDeviceCase &testCase, std::ostream *out) {
  *out << "dimmCount " << +testCase.dimmCount << " rank " << +testCase.rank;
}

class RasFailedDevice : public ::testing::TestWithParam<FailedDeviceCase> {};

TEST_P(RasFailedDevice, LogicalRankNamesDimmAndRank) {
  const FailedDeviceCase testCase = GetParam();
  PlatformModel model = RasPlatform();
  emu::ChannelModel &channel = model.nodes[0].channels[1];
  channel.dimmCount = testCase.dimmCount;
  // An absent rank is not eligible for tagging, so each logical rank used by the cases has to be
  // marked present.
  channel.rankPresentMask = 0xFF;
  QuietBench bench(model);
  bench.Overflow(0, 1, testCase.rank, 2);
  EXPECT_EQ(Tag(bench, 0), 1);
  uint8_t c = 0xEE, d = 0xEE, r = 0xEE;
  bench.Table().GetLastFailedDevice(0, &c, &d, &r);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(d, testCase.dimm);
  EXPECT_EQ(r, testCase.rankInDimm);
}

INSTANTIATE_TEST_SUITE_P(Ranks, RasFailedDevice,
                         ::testing::Values(FailedDeviceCase{3, 6, 2, 0}, FailedDeviceCase{3, 7, 2, 1},
                                           FailedDeviceCase{3, 5, 1, 1}, FailedDeviceCase{2, 6, 1, 2},
                                           FailedDeviceCase{2, 1, 0, 1}));

PlatformModel AllRanksPresent(PlatformModel model) {
  for (auto &node : model.nodes) {
    for (auto &channel : node.channels) {
      channel.rankPresentMask = 0xFF;
    }
  }
  return model;
}

TEST(RasDeviceTag, LockstepWideDeviceTwentyTagsBothChannels) {
  QuietBench bench(AllRanksPresent(RasPlatform(kLockstep)));
  // The partner starts at 0x51. The tag keeps 0x40, drops device 0x11 and adds 0x80 and device 20
  // (0x14), so the register ends at 0xD4.
  bench.Poke(0, 1, DeviceTagCsr(2), 0x40 | 0x11);  // partner: bit 6 kept, its device replaced
  bench.Overflow(0, 0, 2, 20);
  EXPECT_EQ(Tag(bench, 0), 1);
  EXPECT_EQ(bench.DeviceTag(0, 0, 2), 0x80u | 20);
  EXPECT_EQ(bench.DeviceTag(0, 1, 2), 0xC0u | 20);
  EXPECT_EQ(GetChannelTagRecord(0, 0)->RankTag[2], 0x80 | 20);
  EXPECT_EQ(GetChannelTagRecord(0, 1)->RankTag[2], 0xC0 | 20);
  uint8_t channel = 0xEE, dimm = 0xEE, rank = 0xEE;
  bench.Table().GetLastFailedDevice(0, &channel, &dimm, &rank);
  // Channel 0 counted the overflow, but device 20 lies in the other half of the pair, so channel 1
  // is reported.
  EXPECT_EQ(channel, 1);
  EXPECT_EQ(dimm, 0);
  EXPECT_EQ(rank, 2);
  // Both ranks are tagged now: an overflow on the partner's rank 2 is left alone.
  bench.Overflow(0, 1, 2, 3);
  EXPECT_EQ(Tag(bench, 0), 0);
  EXPECT_EQ(bench.OverflowStatus(0, 1), 0x04u);
}

// Devices from 18 up (wide) or 9 up (narrow) belong to the other channel of the pair; lower ones
// belong to the channel that counted the overflow. The cases sit on both sides of each limit: 17
// and 18, 8 and 9.
struct PartnerCase {
  uint8_t channel;
  uint8_t wide;
  uint32_t deviceTag;  // register value the hardware holds when the overflow is found
  uint8_t failedChannel;
};

void PrintTo(const PartnerCase &testCase, std::ostream *out) {
  *out << "channel " << +testCase.channel << (testCase.wide ? " wide" : " narrow") << " tag 0x" << std::hex
       << testCase.deviceTag;
}

class RasLockstepFailedChannel : public ::testing::TestWithParam<PartnerCase> {};

// The device's half of the pair decides the channel; pairs are (0, 1) and (2, 3).
TEST_P(RasLockstepFailedChannel, DevicePositionPicksTheHalfOfThePair) {
  const PartnerCase testCase = GetParam();
  PlatformModel model = AllRanksPresent(RasPlatform(kLockstep));
  model.nodes[0].channels[testCase.channel].dimms[0].wideDeviceRanks = testCase.wide;
  QuietBench bench(model);
  bench.Overflow(0, testCase.channel, 1, 0);
  // Has to follow Overflow, which stores its own device in this register. The 0xC4 case sets bit 7
  // in advance and is still tagged, so that register bit alone does not make a rank ineligible.
  bench.Poke(0, testCase.channel, DeviceTagCsr(1), testCase.deviceTag);
  EXPECT_EQ(Tag(bench, 0), 1);
  uint8_t channel = 0xEE, dimm = 0xEE, rank = 0xEE;
  bench.Table().GetLastFailedDevice(0, &channel, &dimm, &rank);
  EXPECT_EQ(channel, testCase.failedChannel);
}

// Wide device 18 on channel 3 flips to channel 2, and device 20 on channel 1 flips to channel 0.
// For 0xC4 the device is 0xC4 & 0x3F = 4, which stays on channel 0.
INSTANTIATE_TEST_SUITE_P(Devices, RasLockstepFailedChannel,
                         ::testing::Values(PartnerCase{0, 1, 20, 1}, PartnerCase{0, 1, 17, 0}, PartnerCase{0, 0, 9, 1},
                                           PartnerCase{0, 0, 8, 0}, PartnerCase{1, 1, 20, 0}, PartnerCase{3, 1, 18, 2},
                                           PartnerCase{2, 0, 9, 3},
                                           // Only [5:0] is the device: bits 6 and 7 do not move it.
                                           PartnerCase{0, 0, 0xC4, 0}));

TEST(RasDeviceTag, OddLockstepChannelTagsOnlyItself) {
  QuietBench bench(AllRanksPresent(RasPlatform(kLockstep)));
  bench.Overflow(0, 1, 3, 20);
  EXPECT_EQ(Tag(bench, 0), 1);
  EXPECT_EQ(bench.DeviceTag(0, 1, 3), 0x80u | 20);
  EXPECT_EQ(bench.DeviceTag(0, 0, 3), 0u);
  // A zero register value would not rule out a write of zero, so the writes are counted too.
  // Channel 2 is checked because it is what channel + 1 would give for an odd channel.
  EXPECT_EQ(bench.Regs().Writes({0, 0, DeviceTagCsr(3)}), 0u);
  EXPECT_EQ(bench.Regs().Writes({0, 2, DeviceTagCsr(3)}), 0u);
}

TEST(RasDeviceTag, TaggedRankKeepsItsOverflowAndIsNotProbedAgain) {
  QuietBench bench(RasPlatform());
  bench.Overflow(0, 0, 1, 4);
  ASSERT_EQ(Tag(bench, 0), 1);
  bench.Overflow(0, 0, 1, 6);
  // Taken after the second overflow, so an unchanged count proves the request did not try to clear
  // this rank's counter again.
  uint64_t counterWrites = bench.Regs().Writes({0, 0, RankErrorCounterCsr(1)});
  EXPECT_EQ(Tag(bench, 0), 0);
  EXPECT_EQ(bench.OverflowStatus(0, 0), 0x02u);
  EXPECT_EQ(bench.DeviceTag(0, 0, 1), 0x86u);  // the hardware's device, tag bit as before
  EXPECT_EQ(bench.Regs().Writes({0, 0, RankErrorCounterCsr(1)}), counterWrites);
}

TEST(RasDeviceTag, EligibilityRebuildKeepsTaggedRanksBlocked) {
  QuietBench bench(RasPlatform());
  bench.Overflow(0, 1, 4, 9);
  ASSERT_EQ(Tag(bench, 0), 1);
  // Rebuilding the map must take existing tags into account; otherwise rank 4 would become
  // eligible again and the request below would return 1.
  EXPECT_EQ(bench.Table().InitTagEligibility(), EFI_SUCCESS);
  bench.Overflow(0, 1, 4, 10);
  EXPECT_EQ(Tag(bench, 0), 0);
  EXPECT_EQ(bench.OverflowStatus(0, 1), 0x10u);
}

TEST(RasDeviceTag, AbsentRanksAndLockstepOnlyChannelsAreNotEligible) {
  PlatformModel model = RasPlatform();
  model.nodes[0].channels[2].channelFlags = 0x10;  // taggable only in lockstep
  QuietBench bench(model);
  bench.Overflow(0, 0, 2, 1);  // logical rank 2 is not present
  bench.Overflow(0, 2, 0, 1);
  EXPECT_EQ(Tag(bench, 0), 0);
  EXPECT_EQ(bench.OverflowStatus(0, 0), 0x04u);
  EXPECT_EQ(bench.OverflowStatus(0, 2), 0x01u);
}

TEST(RasDeviceTag, QueryModeTagsNothingAndOtherModesAreUnsupported) {
  QuietBench bench(RasPlatform());
  bench.Overflow(0, 0, 0, 1);
  uint8_t tagged = 0xAA;
  EXPECT_EQ(bench.Table().RequestDeviceTag(0, 1, &tagged), EFI_SUCCESS);
  EXPECT_EQ(tagged, 0);
  tagged = 0xAA;
  EXPECT_EQ(bench.Table().RequestDeviceTag(0, 2, &tagged), EFI_UNSUPPORTED);
  EXPECT_EQ(tagged, 0xAA);
  EXPECT_EQ(bench.OverflowStatus(0, 0), 0x01u);
}

// The eligibility map covers nodes 0 to 3: a request on a higher node tags nothing but takes
// the overflow as a tag would, so the rank counts and signals again.
TEST(RasDeviceTag, NodesAboveThreeAcknowledgeTheOverflowWithoutTagging) {
  for (uint8_t node : {4, 5, 6, 7}) {
    PlatformModel model = RasPlatform();
    model.nodes.push_back(RasNode(node));
    QuietBench bench(model);
    bench.Poke(node, 1, DeviceTagCsr(4), 0x40);
    bench.Overflow(node, 1, 4, 9);
    uint32_t mask = 0;
    // Besides finding the node, the scan acknowledges the socket signal, so the signal checked at
    // the end of the loop can only come from the second overflow.
    bench.Table().ScanErrorOverflow(&mask);
    ASSERT_EQ(mask, 1u << node) << "node " << +node;
    EFI_STATUS status = EFI_NOT_READY;
    EXPECT_EQ(Tag(bench, node, &status), 0) << "node " << +node;
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(bench.OverflowStatus(node, 1), 0u) << "node " << +node;
    EXPECT_EQ(bench.Errors().Counter(node, 1, 4), 0u) << "node " << +node;
    // 0x40 | 9 = 0x49: the preset bit and the hardware's device, with bit 7 clear.
    EXPECT_EQ(bench.DeviceTag(node, 1, 4), 0x49u) << "no tag written on node " << +node;
    UINT32 pending = 1;
    UpdateNodeMask(node, NODE_MASK_GET_PENDING, &pending);
    EXPECT_EQ(pending, 0u) << "node " << +node;
    // The next overflow of the same rank is signalled and found again.
    bench.Overflow(node, 1, 4, 9);
    // Two nodes share a socket: nodes 4 and 5 signal on socket 2, nodes 6 and 7 on socket 3.
    EXPECT_NE(bench.SocketSignal(node >> 1) & SOCKET_ERROR_SIGNALLED, 0u) << "node " << +node;
    bench.Table().ScanErrorOverflow(&mask);
    EXPECT_EQ(mask, 1u << node) << "node " << +node;
  }
}

// A disabled node whose channel records say enabled: every service leaves its registers, and
// its socket's shared signal, alone and reports the success value.
TEST(RasDisabledNode, TagOverflowAndEngineSlotsIgnoreIt) {
  PlatformModel model = RasPlatform();
  model.nodes.push_back(RasNode(1));
  model.nodes.back().enabled = 0;
  QuietBench bench(WithoutSignal(model));
  bench.Poke(1, 0, CSR_RANK_OVERFLOW_STATUS, 0x01);
  bench.Poke(1, CSR_LEVEL_ALL, CSR_ENGINE_CONTROL, ENGINE_CONTROL_RUN);
  bench.Poke(0, 0, CSR_SOCKET_ERROR_SIGNAL, SOCKET_ERROR_SIGNAL_ENABLE | SOCKET_ERROR_SIGNALLED);
  struct Case {
    const char *Name;
    std::function<EFI_STATUS(RAS_SERVICE_TABLE &, uint8_t *)> Call;
    uint8_t Expected;
  };
  const Case cases[] = {
      {"CheckRankErrorOverflow", [](RAS_SERVICE_TABLE &t, uint8_t *out) { return t.CheckRankErrorOverflow(1, 0, out); },
       0},
      {"RequestDeviceTag", [](RAS_SERVICE_TABLE &t, uint8_t *out) { return t.RequestDeviceTag(1, 0, out); }, 0},
      {"SuspendMaintenanceEngine", [](RAS_SERVICE_TABLE &t, uint8_t *) { return t.SuspendMaintenanceEngine(1); }, 0xAA},
      {"ResumeMaintenanceEngine", [](RAS_SERVICE_TABLE &t, uint8_t *) { return t.ResumeMaintenanceEngine(1); }, 0xAA},
  };
  for (const Case &c : cases) {
    uint64_t before = bench.TotalAccesses();
    uint8_t out = 0xAA;
    EXPECT_EQ(c.Call(bench.Table(), &out), EFI_SUCCESS) << c.Name;
    EXPECT_EQ(out, c.Expected) << c.Name;
    EXPECT_EQ(bench.TotalAccesses(), before) << c.Name;
  }
  EXPECT_EQ(bench.OverflowStatus(1, 0), 0x01u);
  EXPECT_EQ(bench.Peek(1, CSR_LEVEL_ALL, CSR_ENGINE_CONTROL), ENGINE_CONTROL_RUN);
  EXPECT_EQ(bench.SocketSignal(0), SOCKET_ERROR_SIGNAL_ENABLE | SOCKET_ERROR_SIGNALLED);
}

TEST(RasNodeArguments, NodesAboveSevenAreRefusedWithOutputsUntouched) {
  QuietBench bench(RasPlatform());
  uint64_t before = bench.TotalAccesses();
  uint8_t out = 0xAA;
  // 8 is the lowest refused node number. The engine slots differ: they return success for nodes
  // they do not cover.
  EXPECT_EQ(bench.Table().RequestDeviceTag(8, 0, &out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bench.Table().CheckRankErrorOverflow(200, 0, &out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(out, 0xAA);
  uint8_t channel = 0xAA, dimm = 0xAA, rank = 0xAA;
  bench.Table().GetLastFailedDevice(8, &channel, &dimm, &rank);
  EXPECT_EQ(channel, 0xAA);
  EXPECT_EQ(dimm, 0xAA);
  EXPECT_EQ(rank, 0xAA);
  // The engine slots cover nodes 0 to 3; any other node is left alone.
  EXPECT_EQ(bench.Table().SuspendMaintenanceEngine(4), EFI_SUCCESS);
  EXPECT_EQ(bench.Table().ResumeMaintenanceEngine(255), EFI_SUCCESS);
  EXPECT_EQ(bench.TotalAccesses(), before);
}

// A null output is refused (or, for the slots that return nothing, ignored) before any
// register is touched: the overflow and the socket signal stay for a proper call.
TEST(RasNullOutputs, AreRefusedBeforeAnyRegisterIsTouched) {
  QuietBench bench(RasPlatform());
  bench.Overflow(0, 1, 0, 3);
  const uint32_t signal = bench.SocketSignal(0);
  ASSERT_NE(signal & SOCKET_ERROR_SIGNALLED, 0u);
  struct Case {
    const char *name;
    std::function<EFI_STATUS(RAS_SERVICE_TABLE &)> call;
  };
  const Case cases[] = {
      {"RequestDeviceTag", [](RAS_SERVICE_TABLE &t) { return t.RequestDeviceTag(0, 0, nullptr); }},
      {"CheckRankErrorOverflow", [](RAS_SERVICE_TABLE &t) { return t.CheckRankErrorOverflow(0, 0, nullptr); }},
      {"ScanErrorOverflow",
       [](RAS_SERVICE_TABLE &t) {
         t.ScanErrorOverflow(nullptr);
         return EFI_INVALID_PARAMETER;
       }},
      {"GetOverflowNodeMask",
       [](RAS_SERVICE_TABLE &t) {
         t.GetOverflowNodeMask(nullptr);
         return EFI_INVALID_PARAMETER;
       }},
  };
  for (const Case &c : cases) {
    const uint64_t before = bench.TotalAccesses();
    EXPECT_EQ(c.call(bench.Table()), EFI_INVALID_PARAMETER) << c.name;
    EXPECT_EQ(bench.TotalAccesses(), before) << c.name;
  }
  EXPECT_EQ(bench.OverflowStatus(0, 1), 0x01u);
  EXPECT_EQ(bench.SocketSignal(0), signal);
}

// The driver never sets the overflow node mask, but its set path is there: 1 sets the node's
// bit, 0 clears it, any other value leaves it.
TEST(RasOverflowNodeMask, SetPathSetsAndClearsOnlyTheNodesBit) {
  QuietBench bench(RasPlatform());
  struct Step {
    uint8_t node;
    UINT32 value;
    uint32_t mask;
  };
  const Step steps[] = {{3, 1, 0x08}, {6, 1, 0x48}, {3, 0, 0x40}, {3, 2, 0x40}, {6, 2, 0x40}, {8, 1, 0x40}, {6, 0, 0}};
  for (const Step &step : steps) {
    UINT32 value = step.value;
    UpdateNodeMask(step.node, NODE_MASK_SET_OVERFLOW, &value);
    uint32_t mask = 0xFFFFFFFF;
    bench.Table().GetOverflowNodeMask(&mask);
    EXPECT_EQ(mask, step.mask) << "node " << +step.node << " value " << step.value;
    UINT32 bit = 0xFFFFFFFF;
    UpdateNodeMask(6, NODE_MASK_GET_OVERFLOW, &bit);
    EXPECT_EQ(bit, step.mask & 0x40u);
  }
}

TEST(RasOverflowCheck, FindsOneRankClearsItAndAcknowledgesTheSocket) {
  QuietBench bench(WithoutSignal(RasPlatform()));
  bench.Overflow(0, 1, 5, 2);
  // Planted after rank 5 yet found first, so the search follows rank order rather than arrival
  // order.
  bench.Overflow(0, 1, 4, 2);
  bench.Errors().Inject(0, 1, 4, 2);  // rank 4 shares the register with rank 5
  uint8_t found = 0xAA;
  // With 1 as the second argument the slot reports 0 and leaves both overflows pending (0x30 is
  // bits 4 and 5); with 0 it finds and clears.
  EXPECT_EQ(bench.Table().CheckRankErrorOverflow(0, 1, &found), EFI_SUCCESS);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(bench.OverflowStatus(0, 1), 0x30u);

  EXPECT_EQ(bench.Table().CheckRankErrorOverflow(0, 0, &found), EFI_SUCCESS);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(bench.OverflowStatus(0, 1), 0x20u);  // rank 4 first; rank 5 waits for the next call
  // Rank 4 owns the low half and rank 5 the high half. Clearing rank 4 leaves 0x8000 in its half
  // and must write rank 5's count back unchanged, or errors counted there would be lost.
  EXPECT_EQ(bench.Peek(0, 1, RankErrorCounterCsr(4)), 0x00008000u | (bench.Errors().Counter(0, 1, 5) << 16));
  EXPECT_EQ(bench.SocketSignal(0), SOCKET_ERROR_SIGNAL_ENABLE);

  EXPECT_EQ(bench.Table().CheckRankErrorOverflow(0, 0, &found), EFI_SUCCESS);
  EXPECT_EQ(found, 1);
  // Rank 5's half is now 0x8000 and the low half is zero: the 0x8000 left there for rank 4 is not
  // carried into this write.
  EXPECT_EQ(bench.Peek(0, 1, RankErrorCounterCsr(5)), 0x80000000u);
  EXPECT_EQ(bench.Table().CheckRankErrorOverflow(0, 0, &found), EFI_SUCCESS);
  EXPECT_EQ(found, 0);
}

TEST(RasOverflowCheck, StatusThatResistsTheFirstClearIsWrittenOnceMoreAndNoFurther) {
  // Holds of 1 write: the second clears it. Holds of 2: the bit stays, the driver gives up.
  for (uint32_t holds : {0u, 1u, 2u}) {
    QuietBench bench(WithoutSignal(RasPlatform()));
    bench.Overflow(0, 2, 1, 3);
    if (holds != 0) bench.Errors().HoldOverflow(0, 2, 1, holds);
    const CsrKey status{0, 2, CSR_RANK_OVERFLOW_STATUS};
    uint64_t writes = bench.Regs().Writes(status);
    uint8_t found = 0;
    EXPECT_EQ(bench.Table().CheckRankErrorOverflow(0, 0, &found), EFI_SUCCESS);
    EXPECT_EQ(found, 1) << holds;
    EXPECT_EQ(bench.Regs().Writes(status) - writes, holds == 0 ? 1u : 2u) << holds;
    EXPECT_EQ(bench.OverflowStatus(0, 2), holds == 2 ? 0x02u : 0u) << holds;
  }
}

TEST(RasOverflowScan, ReportsSignalledNodesAndLeavesTheOverflowForTagging) {
  PlatformModel model = RasPlatform();
  model.nodes.push_back(RasNode(2));
  model.nodes.push_back(RasNode(5));
  QuietBench bench(model);
  bench.Overflow(2, 3, 1, 4);
  bench.Overflow(5, 0, 0, 4);
  ASSERT_EQ(bench.SocketSignal(1), SOCKET_ERROR_SIGNAL_ENABLE | SOCKET_ERROR_SIGNALLED);
  // Starts with all bits set, so the exact result shows the scan replaces the mask instead of
  // adding to it.
  uint32_t mask = 0xFFFFFFFF;
  bench.Table().ScanErrorOverflow(&mask);
  EXPECT_EQ(mask, (1u << 2) | (1u << 5));
  EXPECT_EQ(bench.SocketSignal(1), SOCKET_ERROR_SIGNAL_ENABLE);
  EXPECT_EQ(bench.SocketSignal(2), SOCKET_ERROR_SIGNAL_ENABLE);
  // The scan acknowledges only the socket; the rank's overflow bit and count survive for a later
  // tagging request.
  EXPECT_EQ(bench.OverflowStatus(2, 3), 0x02u);
  EXPECT_NE(bench.Errors().Counter(2, 3, 1), 0u);
  // Acknowledged: a second scan finds nothing until the next signal.
  bench.Table().ScanErrorOverflow(&mask);
  EXPECT_EQ(mask, 0u);
  // Nothing in the driver sets the overflow node mask.
  bench.Table().GetOverflowNodeMask(&mask);
  EXPECT_EQ(mask, 0u);
}

TEST(RasOverflowScan, SignalNotEnabledReportsAndWritesNothing) {
  QuietBench bench(WithoutSignal(RasPlatform()));
  bench.Overflow(0, 0, 0, 1);
  bench.Poke(0, 0, CSR_SOCKET_ERROR_SIGNAL, SOCKET_ERROR_SIGNALLED);  // raised, not enabled
  // Only writes are compared, because the scan may read the signal register to learn that it is
  // not enabled.
  uint64_t writes = bench.Regs().TotalWrites();
  uint32_t mask = 0xFFFFFFFF;
  bench.Table().ScanErrorOverflow(&mask);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(bench.Regs().TotalWrites(), writes);
}

}  // namespace
}  // namespace orvik::ras_test
