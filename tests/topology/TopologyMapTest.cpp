#include <gtest/gtest.h>

#include "driver/topology/HostInfo.h"
#include "driver/topology/TopologyMap.h"

namespace {

class TopologyMap : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = UseHostInfo(&info_);
    // Socket 2 splits its channels over two controllers; socket 0 has one controller.
    info_.Node[0].Enabled = 1;
    info_.Node[4].Enabled = 1;
    info_.Node[4].ControllerMode = CONTROLLER_MODE_SPLIT;
    info_.Node[5].Enabled = 1;
    info_.Node[5].ControllerMode = CONTROLLER_MODE_SPLIT;
    info_.Node[6].ControllerMode = CONTROLLER_MODE_SPLIT;  // disabled
  }
  void TearDown() override { UseHostInfo(saved_); }
  RAS_HOST_INFO info_{};
  RAS_HOST_INFO *saved_ = nullptr;
};

TEST_F(TopologyMap, NodeToMcIndexNamesTheControllerOfAnEnabledNode) {
  struct {
    UINT8 node, expected;
  } cases[] = {{0, 0}, {4, 0}, {5, 1}, {6, 255}, {1, 255}, {8, 255}, {200, 255}};
  for (auto c : cases) EXPECT_EQ(NodeToMcIndex(c.node), c.expected) << "node " << int(c.node);
}

TEST_F(TopologyMap, NodeChannelToSocketChannelFollowsTheControllerMode) {
  struct {
    UINT8 node, channel, expected;
  } cases[] = {
      {0, 3, 3}, {5, 0, 2}, {5, 1, 3}, {5, 2, 255}, {4, 1, 1}, {4, 2, 255}, {6, 0, 255}, {0, 4, 255}, {9, 0, 255},
  };
  for (auto c : cases)
    EXPECT_EQ(NodeChannelToSocketChannel(c.node, c.channel), c.expected)
        << "node " << int(c.node) << " channel " << int(c.channel);
}

TEST_F(TopologyMap, NodeToSocketHalvesNodesUpToSeven) {
  struct {
    UINT8 node, expected;
  } cases[] = {{0, 0}, {1, 0}, {6, 3}, {7, 3}, {8, 255}, {9, 255}, {255, 255}};
  for (auto c : cases) EXPECT_EQ(NodeToSocket(c.node), c.expected) << "node " << int(c.node);
}

TEST_F(TopologyMap, SocketsAndControllersCompose) {
  EXPECT_EQ(SocketMcToNode(3, 1), 7);
  // 2 * 2 + (3 & 1) = 5.
  EXPECT_EQ(SocketMcToNode(2, 3), 5) << "only the controller's low bit counts";
}

}  // namespace
