// The ranks as the error hardware holds them: counters, overflow bits, device tags.
#include "driver/platform/RasRegisters.h"
#include "tools/report/Collect.h"

namespace orvik::tool::report {

namespace {

// The place of a logical rank depends on how many DIMMs the channel has, so the channel's model is
// needed as well as the rank number.
uint8_t DimmRankOf(const emu::ChannelModel &channel, uint8_t logical) {
  return emu::DimmRankOfLogicalRank(channel.dimmCount, logical);
}

}  // namespace

std::vector<RankState> CollectRanks(session::Session &session) {
  std::vector<RankState> ranks;
  const emu::PlatformModel &model = session.Emu().Model();
  for (const emu::NodeModel &node : model.nodes) {
    if (!node.enabled) continue;
    for (uint8_t channel = 0; channel < RAS_CHANNELS_PER_NODE; channel++) {
      const emu::ChannelModel &info = node.channels[channel];
      if (!info.enabled) continue;
      // Read once for the channel, with one bit per logical rank, so its ranks are all judged from
      // the same reading.
      const uint32_t overflow = session.Register(node.node, channel, CSR_RANK_OVERFLOW_STATUS);
      for (uint8_t logical = 0; logical < RAS_LOGICAL_RANKS; logical++) {
        // An absent rank gets no record at all, and the DIMM grid takes a missing record to mean
        // absent.
        if ((info.rankPresentMask & (1u << logical)) == 0) continue;
        RankState rank;
        rank.node = node.node;
        rank.channel = channel;
        rank.logical = logical;
        const uint8_t dimmRank = DimmRankOf(info, logical);
        // Quotient and remainder split the channel-wide number: with 4 ranks per DIMM, rank 5
        // would be rank 1 of DIMM 1.
        rank.dimm = uint8_t(dimmRank / RAS_RANKS_PER_DIMM);
        rank.rankInDimm = uint8_t(dimmRank % RAS_RANKS_PER_DIMM);
        rank.counter = session.RankCounter(node.node, channel, logical);
        rank.threshold = model.errors.ThresholdOf(node.node, channel, logical);
        rank.overflow = (overflow & (1u << logical)) != 0;
        const uint32_t tag = session.DeviceTag(node.node, channel, logical);
        rank.tagged = (tag & DEVICE_TAG_ENABLE) != 0;
        // Filled in even when the enable bit is clear, so it means something only together with
        // tagged.
        rank.device = uint8_t(tag & DEVICE_TAG_DEVICE_MASK);
        ranks.push_back(rank);
      }
    }
  }
  return ranks;
}

}  // namespace orvik::tool::report
