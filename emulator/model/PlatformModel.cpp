/*
 * Finds nodes by number and copies the model into the driver's snapshot layout, field by field, in
 * a byte vector the caller owns.
 */
#include "emulator/model/PlatformModel.h"

#include <cstring>

namespace orvik::emu {

const NodeModel *PlatformModel::Node(uint8_t number) const {
  for (auto &n : nodes) {
    if (n.node == number) return &n;
  }
  return nullptr;
}

// The pointer goes into nodes, so adding or removing nodes can leave it dangling.
NodeModel *PlatformModel::Node(uint8_t number) {
  for (auto &n : nodes) {
    if (n.node == number) return &n;
  }
  return nullptr;
}

std::vector<uint8_t> PlatformModel::BuildHostInfo() const {
  // Zero bytes come first, so a node the file does not list reads as disabled.
  std::vector<uint8_t> bytes(sizeof(RAS_HOST_INFO), 0);
  auto *info = reinterpret_cast<RAS_HOST_INFO *>(bytes.data());
  for (auto &n : nodes) {
    // The node number is the array index, whatever the position in nodes, so it must be within
    // 0..7.
    RAS_NODE_INFO &ni = info->Node[n.node];
    ni.Enabled = n.enabled;
    ni.ControllerMode = n.controllerMode;
    ni.DramType = n.dramType;
    ni.RasModeFlags = n.rasModeFlags;
    ni.RasEnableFlags = n.rasEnableFlags;
    for (size_t c = 0; c < RAS_CHANNELS_PER_NODE; c++) {
      const ChannelModel &cm = n.channels[c];
      RAS_CHANNEL_INFO &ci = ni.Channel[c];
      ci.Enabled = cm.enabled;
      ci.ChannelFlags = cm.channelFlags;
      ci.DimmCount = cm.dimmCount;
      ci.RankPresentMask = cm.rankPresentMask;
      for (size_t d = 0; d < RAS_DIMMS_PER_CHANNEL; d++) {
        const DimmModel &dm = cm.dimms[d];
        RAS_DIMM_INFO &di = ci.Dimm[d];
        di.Present = dm.present;
        di.WideDeviceRanks = dm.wideDeviceRanks;
        di.DimmFlags = dm.dimmFlags;
        std::memcpy(di.RankEnabled, dm.rankEnabled.data(), RAS_RANKS_PER_DIMM);
      }
    }
  }
  return bytes;
}

}  // namespace orvik::emu
