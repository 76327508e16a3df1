// The ranks as the error hardware holds them: counters, overflow bits, device tags.
#include "driver/platform/RasRegisters.h"
#include "tools/report/Collect.h"

namespace orvik::tool::report {

namespace {

// DIMM x 4 + rank-in-DIMM of a logical rank: three-DIMM channels give DIMMs 1 and 2 two
// logical ranks each above logical rank 3.
uint8_t DimmRankOf(const emu::ChannelModel &Channel, uint8_t Logical) {
  static constexpr uint8_t kThreeDimms[RAS_LOGICAL_RANKS] = {0, 1, 2, 3, 4, 5, 8, 9};
  return Channel.dimmCount == 3 ? kThreeDimms[Logical] : Logical;
}

}  // namespace

std::vector<RankState> CollectRanks(session::Session &Session) {
  std::vector<RankState> Ranks;
  const emu::PlatformModel &Model = Session.Emu().Model();
  for (const emu::NodeModel &Node : Model.nodes) {
    if (!Node.enabled) continue;
    for (uint8_t Channel = 0; Channel < RAS_CHANNELS_PER_NODE; Channel++) {
      const emu::ChannelModel &Info = Node.channels[Channel];
      if (!Info.enabled) continue;
      const uint32_t Overflow = Session.Register(Node.node, Channel, CSR_RANK_OVERFLOW_STATUS);
      for (uint8_t Logical = 0; Logical < RAS_LOGICAL_RANKS; Logical++) {
        if ((Info.rankPresentMask & (1u << Logical)) == 0) continue;
        RankState Rank;
        Rank.node = Node.node;
        Rank.channel = Channel;
        Rank.logical = Logical;
        const uint8_t DimmRank = DimmRankOf(Info, Logical);
        Rank.dimm = uint8_t(DimmRank / RAS_RANKS_PER_DIMM);
        Rank.rankInDimm = uint8_t(DimmRank % RAS_RANKS_PER_DIMM);
        Rank.counter = Session.RankCounter(Node.node, Channel, Logical);
        Rank.threshold = Model.errors.ThresholdOf(Node.node, Channel, Logical);
        Rank.overflow = (Overflow & (1u << Logical)) != 0;
        const uint32_t Tag = Session.DeviceTag(Node.node, Channel, Logical);
        Rank.tagged = (Tag & DEVICE_TAG_ENABLE) != 0;
        Rank.device = uint8_t(Tag & DEVICE_TAG_DEVICE_MASK);
        Ranks.push_back(Rank);
      }
    }
  }
  return Ranks;
}

}  // namespace orvik::tool::report
