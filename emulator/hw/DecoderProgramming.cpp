#include "emulator/hw/DecoderProgramming.h"

#include <algorithm>

#include "driver/platform/DecoderRegisters.h"
#include "emulator/Emulator.h"
#include "emulator/firmware/RegisterFile.h"
#include "emulator/model/PlatformModel.h"

namespace orvik::emu {

namespace {

uint32_t SadRuleValue(uint64_t end, uint32_t type, bool hashOff, int indexMode) {
  // The limit is the last address in 64 MB units, so it is inclusive. An end of 4 GB gives 63, and
  // with type 1, hash off and index mode 0 the value is 0xFC7.
  return 1u | (hashOff ? 2u : 0u) | (type << 2) | (uint32_t(((end - 1) >> 26) & 0xFFFFF) << 6) |
         (uint32_t(indexMode & 1) << 26);
}

}  // namespace

void ProgramDecoderRegisters(const PlatformModel &model, const AddressMap &map, RegisterFile &registers) {
  auto poke = [&](uint8_t node, uint8_t channel, uint32_t csr, uint32_t value) {
    registers.Poke({node, channel, csr}, value);
  };
  // One system address map, held alike by every socket that has a controller.
  std::vector<std::pair<uint32_t, uint32_t>> sad;  // rule, list
  bool holeDone = map.lowMemoryTop >= kFourGb;
  for (const RangePlan &r : map.ranges) {
    if (!holeDone && r.base >= kFourGb) {
      sad.push_back({SadRuleValue(kFourGb, 1, true, 0), 0});
      holeDone = true;
    }
    uint32_t list = 0;
    for (uint32_t m = 0; m < SAD_LIST_ENTRIES; m++) {
      list |= uint32_t(NodeTargetId(r.targets[ListPosition(m, r.indexMode, r.targets.size())])) << (4 * m);
    }
    sad.push_back({SadRuleValue(r.end, 0, !r.hash, r.indexMode), list});
  }
  for (uint8_t socket = 0; socket < kSockets; socket++) {
    if (!EnabledNode(model, NodeOf(socket, 0)) && !EnabledNode(model, NodeOf(socket, 1))) continue;
    uint8_t node = SocketRegisterNode(socket);
    for (size_t i = 0; i < sad.size(); i++) {
      poke(node, 0, CSR_SAD_RULE(i), sad[i].first);
      poke(node, 0, CSR_SAD_INTERLEAVE_LIST(i), sad[i].second);
    }
    poke(node, 0, CSR_LOW_MEMORY_TOP, uint32_t(map.lowMemoryTop - kDecoderUnit));
  }

  for (const NodeModel &n : model.nodes) {
    if (!n.enabled) continue;
    ControllerLayout modes = model.layout.Controller(n.node);
    uint8_t socketNode = SocketRegisterNode(SocketOf(n.node)), instance = ControllerOf(n.node);
    poke(socketNode, instance, CSR_CH_DECODE_MODE,
         (modes.channelHash ? 1u << 21 : 0u) | (modes.granularity == 128 ? 1u << 22 : 0u));
    poke(socketNode, instance, CSR_CH_REMAP_XOR, uint32_t(modes.remapXor) << 5);
    poke(socketNode, instance, CSR_CH_REMAP_ENABLE, modes.remapEnable);
    poke(n.node, CSR_LEVEL_ALL, CSR_MC_MODE,
         (modes.closedPage ? 1u : 0u) | (modes.modeBit1 ? 2u : 0u) | (modes.bankXor ? 1u << 9 : 0u));

    uint32_t tad = 0;
    for (const RangePlan &r : map.ranges) {
      if (std::find(r.targets.begin(), r.targets.end(), n.node) == r.targets.end()) continue;
      uint32_t value = (uint32_t(((r.end - 1) >> 26) & 0xFFFFF) << 12) | (r.TargetWaysLog2() << 10) |
                       (uint32_t(r.channels.size() - 1) << 8);
      for (size_t slot = 0; slot < r.channels.size(); slot++) {
        // The rule holds the channel id that the remap turns into the wanted channel.
        value |= uint32_t(ChannelIdFor(modes, r.channels[slot]) & 3) << (2 * slot);
      }
      poke(n.node, CSR_LEVEL_ALL, CSR_TAD_RULE(tad), value);
      for (uint8_t c : r.channels) {
        uint64_t offset = r.base - r.channelStart.at({n.node, c}) * r.TotalWays();
        uint32_t units = uint32_t(offset >> 26);
        uint32_t adjust = r.channels.size() == 3 ? units % 3 : 0;
        poke(n.node, c, CSR_TAD_CHANNEL_OFFSET(tad), ((units & 0xFFFFF) << 6) | (adjust << 28));
      }
      tad++;
    }

    for (uint8_t c = 0; c < RAS_CHANNELS_PER_NODE; c++) {
      auto it = map.channels.find({n.node, c});
      if (it == map.channels.end()) continue;
      const ChannelPlan &plan = it->second;
      uint8_t variant = model.platformConfig.csrLayoutVariant;
      for (size_t i = 0; i < plan.rules.size(); i++) {
        const RankRulePlan &rule = plan.rules[i];
        uint32_t limit = uint32_t((rule.end - 1) >> 29) & (variant == 2 ? 0x1FFF : 0x7FF);
        poke(n.node, c, CSR_RIR_RULE(i), (1u << 31) | (rule.waysLog2 << 28) | (limit << 1));
        for (size_t j = 0; j < rule.ranks.size(); j++) {
          uint32_t offset = uint32_t(((rule.base >> rule.waysLog2) - rule.rankStart[j]) >> 26);
          uint32_t target = plan.ranks[rule.ranks[j]].Target();
          poke(n.node, c, CSR_RIR_ENTRY(i, j), (target << (variant == 2 ? 20 : 16)) | (offset << 2));
        }
      }
      for (uint8_t d = 0; d < RAS_DIMMS_PER_CHANNEL; d++) {
        const DimmModel &dimm = n.channels[c].dimms[d];
        if (!dimm.present || dimm.ranks == 0) continue;
        poke(n.node, c, CSR_DIMM_MTR(d),
             (1u << 14) | (uint32_t(dimm.rowBits - 12) << 2) | uint32_t(dimm.columnBits - 10));
      }
      poke(n.node, c, CSR_CHANNEL_MAP_SELECT, modes.mapSelect);
    }
  }
}

// The map is temporary, so later changes to the model reach the registers only through another
// call.
void InstallDecoderRegisters(Emulator &emu) {
  AddressMap map = BuildAddressMap(emu.Model());
  ProgramDecoderRegisters(emu.Model(), map, emu.Registers());
}

}  // namespace orvik::emu
