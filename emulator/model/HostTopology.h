// The platform's shape as the host side counts it: four sockets of two memory controllers, each
// controller a node (node = socket x 2 + controller), four channels a node, up to three DIMMs a
// channel and eight logical ranks. The driver keeps its own copy of these facts; the emulator,
// the session and the tool use this one, so a slip in either shows as a disagreement.
#pragma once
#include <cstdint>

namespace orvik::emu {

inline constexpr uint8_t kSockets = 4;
inline constexpr uint8_t kNodes = 8;
inline constexpr uint8_t kChannelsPerNode = 4;
inline constexpr uint8_t kDimmsPerChannel = 3;
inline constexpr uint8_t kRanksPerDimm = 4;
inline constexpr uint8_t kLogicalRanks = 8;

constexpr uint8_t NodeOf(unsigned socket, unsigned controller) { return uint8_t(socket * 2 + controller); }
constexpr uint8_t SocketOf(unsigned node) { return uint8_t(node >> 1); }
constexpr uint8_t ControllerOf(unsigned node) { return uint8_t(node & 1); }
// Socket-level registers of a socket sit at its first controller's node.
constexpr uint8_t SocketRegisterNode(unsigned socket) { return NodeOf(socket, 0); }
// A channel's number in its socket when the socket's controllers split its channels between
// them: the second controller's channels 0 and 1 are the socket's 2 and 3.
constexpr uint8_t SplitSocketChannel(unsigned node, unsigned channel) {
  return uint8_t(channel + 2 * ControllerOf(node));
}

// DIMM x 4 + rank-in-DIMM of a logical rank (below kLogicalRanks): a three-DIMM channel gives
// DIMMs 1 and 2 two logical ranks each above logical rank 3.
constexpr uint8_t DimmRankOfLogicalRank(unsigned dimmCount, unsigned logical) {
  constexpr uint8_t kThreeDimms[kLogicalRanks] = {0, 1, 2, 3, 4, 5, 8, 9};
  return dimmCount == 3 ? kThreeDimms[logical] : uint8_t(logical);
}
// The logical rank of DIMM x 4 + rank-in-DIMM, or kLogicalRanks when it has none.
constexpr uint8_t LogicalRankOfDimmRank(unsigned dimmCount, unsigned dimmRank) {
  for (uint8_t logical = 0; logical < kLogicalRanks; logical++) {
    if (DimmRankOfLogicalRank(dimmCount, logical) == dimmRank) return logical;
  }
  return kLogicalRanks;
}

}  // namespace orvik::emu
