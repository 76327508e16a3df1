// The host's topology facts against the driver's own copy: the same counts, and on every shipped
// platform the same DIMM rank for each logical rank of each channel.
#include <gtest/gtest.h>

#include "driver/ras/RankNumbering.h"
#include "driver/topology/HostInfo.h"
#include "emulator/model/HostTopology.h"
#include "tests/support/BootedPlatform.h"

namespace orvik {
namespace {

// The emulator and the driver define these sizes separately. Checking them at compile time lets
// the loops below use the emulator's limits as indexes into the driver's functions.
static_assert(emu::kSockets == RAS_MAX_SOCKETS && emu::kNodes == RAS_MAX_NODES);
static_assert(emu::kChannelsPerNode == RAS_CHANNELS_PER_NODE && emu::kDimmsPerChannel == RAS_DIMMS_PER_CHANNEL);
static_assert(emu::kRanksPerDimm == RAS_RANKS_PER_DIMM && emu::kLogicalRanks == RAS_LOGICAL_RANKS);

TEST(HostTopology, LogicalRanksMapLikeTheDriversOnEveryPlatform) {
  unsigned threeDimmChannels = 0;
  for (const std::string &name : test::AllPlatformNames()) {
    SCOPED_TRACE(name);
    // The driver's LogicalRankToDimmRank takes no model and answers from the topology found at
    // boot, so the platform has to be booted first.
    test::BootedPlatform booted = test::BootPlatform(name);
    ASSERT_EQ(booted.status, EFI_SUCCESS);
    for (const emu::NodeModel &node : booted->Model().nodes) {
      for (uint8_t channel = 0; channel < emu::kChannelsPerNode; channel++) {
        const unsigned dimms = node.channels[channel].dimmCount;
        threeDimmChannels += dimms == 3;
        for (uint8_t logical = 0; logical < emu::kLogicalRanks; logical++) {
          // The mapping is checked in both directions: the driver's answer must match the host's,
          // and turning it back must give the logical rank it started from.
          const uint8_t dimmRank = LogicalRankToDimmRank(node.node, channel, logical);
          EXPECT_EQ(emu::DimmRankOfLogicalRank(dimms, logical), dimmRank)
              << unsigned(node.node) << "/" << unsigned(channel);
          EXPECT_EQ(emu::LogicalRankOfDimmRank(dimms, dimmRank), logical);
        }
      }
    }
  }
  // Guards against the comparison passing without having met a three-DIMM channel.
  EXPECT_GT(threeDimmChannels, 0u) << "no shipped platform has a three-DIMM channel";
}

// Two nodes per socket: socket 3, controller 1 is 3 * 2 + 1 = 7. The second node's channels come
// after the first one's two, so node 5, channel 1 is 2 + 1 = 3.
TEST(HostTopology, NodesSocketsAndSplitChannels) {
  EXPECT_EQ(emu::NodeOf(3, 1), 7);
  EXPECT_EQ(emu::SocketOf(7), 3);
  EXPECT_EQ(emu::ControllerOf(7), 1);
  EXPECT_EQ(emu::SocketRegisterNode(3), 6);
  EXPECT_EQ(emu::SplitSocketChannel(5, 1), 3);
  EXPECT_EQ(emu::SplitSocketChannel(4, 1), 1);
  // DIMM rank 6 is 1 * 4 + 2. It has no logical rank here, which is reported as kLogicalRanks, one
  // past the last valid index.
  EXPECT_EQ(emu::LogicalRankOfDimmRank(3, 6), emu::kLogicalRanks) << "DIMM 1 rank 2 of a three-DIMM channel";
}

}  // namespace
}  // namespace orvik
