/*
 * Pins the byte layout of the host-info snapshot, and the index limits of its accessors, to fixed
 * numbers. Offsets are computed from offsetof and sizeof, so a field added or resized ahead of a
 * record shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "driver/topology/HostInfo.h"

namespace {

// An index one past the last record gives the end of the array: NodeOffset(8) = 290 + 8 * 2077 =
// 16906.
constexpr size_t NodeOffset(size_t n) { return offsetof(RAS_HOST_INFO, Node) + n * sizeof(RAS_NODE_INFO); }
constexpr size_t ChannelOffset(size_t n, size_t c) {
  return NodeOffset(n) + offsetof(RAS_NODE_INFO, Channel) + c * sizeof(RAS_CHANNEL_INFO);
}
// For (7, 3, 3): 290 + 7 * 2077 + 29 + 3 * 371 + 371 = 16342.
constexpr size_t DimmOffset(size_t n, size_t c, size_t d) {
  return ChannelOffset(n, c) + offsetof(RAS_CHANNEL_INFO, Dimm) + d * sizeof(RAS_DIMM_INFO);
}

struct OffsetCase {
  const char *what;
  size_t actual;
  size_t expected;
};

TEST(HostInfoLayout, RecordsSitWhereMemoryInitialisationPutsThem) {
  const OffsetCase cases[] = {
      {"node 0", NodeOffset(0), 290},
      {"node 1", NodeOffset(1), 290 + 2077},
      {"end of node 7", NodeOffset(8), 16906},
      {"node 0 channel 1", ChannelOffset(0, 1), 290 + 29 + 371},
      {"node 7 channel 3 DIMM 2 start", DimmOffset(7, 3, 2), 16342 - 46},
      {"node 7 channel 3 DIMM 2 end", DimmOffset(7, 3, 3), 16342},
      {"channel record ends with its DIMMs", offsetof(RAS_CHANNEL_INFO, Dimm) + 3 * sizeof(RAS_DIMM_INFO), 371},
      {"snapshot size", sizeof(RAS_HOST_INFO), 19061},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.what;
  }
}

TEST(HostInfoLayout, AccessorsRefuseIndexesOutsideTheSnapshot) {
  RAS_HOST_INFO info{};
  // The driver now points at a local, so the old snapshot must return before this test ends.
  RAS_HOST_INFO *saved = UseHostInfo(&info);
  EXPECT_EQ(GetNodeInfo(7), &info.Node[7]);
  EXPECT_EQ(GetNodeInfo(8), nullptr);
  EXPECT_EQ(GetChannelInfo(0, 4), nullptr);
  EXPECT_EQ(GetDimmInfo(0, 0, 3), nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(GetDimmInfo(7, 3, 2)) - reinterpret_cast<uint8_t *>(&info), 16342 - 46);
  UseHostInfo(saved);
}

}  // namespace
