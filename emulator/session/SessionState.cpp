// The platform's state as a check reads it: registers, tags, counters, the saved
// configuration, variables.
#include "driver/persistence/SavedMemConfig.h"
#include "driver/platform/RasRegisters.h"
#include "emulator/hw/RankErrorHardware.h"
#include "emulator/session/Session.h"

namespace orvik::session {

// Answers single questions about the platform between workflows. Live values come from register
// peeks and the error hardware's counters, while saved ones are looked up in the variable store on
// each call, so nothing is cached here.
uint32_t Session::Register(uint8_t node, uint8_t channel, uint32_t csr) {
  return emu_->Registers().Peek({node, channel, csr});
}

uint32_t Session::DeviceTag(uint8_t node, uint8_t channel, uint8_t rank) {
  return Register(node, channel, DeviceTagCsr(rank));
}

// Also 0 when the platform has no rank error hardware.
uint32_t Session::RankCounter(uint8_t node, uint8_t channel, uint8_t rank) {
  emu::RankErrorHardware *hardware = emu::RankErrorHardwareOf(*emu_);
  return hardware != nullptr ? hardware->Counter(node, channel, rank) : 0;
}

// In split mode a node has only channels 0 and 1, which are mapped to the socket's numbering;
// channel 2 gives no value there, but stays 2 otherwise.
std::optional<uint8_t> Session::SocketChannelOf(uint8_t node, uint8_t channel) const {
  const emu::NodeModel *info = emu_->Model().Node(node);
  if (info == nullptr || channel >= RAS_CHANNELS_PER_NODE) return std::nullopt;
  if (info->controllerMode != CONTROLLER_MODE_SPLIT) return channel;
  if (channel >= 2) return std::nullopt;
  return emu::SplitSocketChannel(node, channel);
}

// The saved block is laid out by DIMM and rank within the DIMM, so a logical rank cannot be turned
// into an offset directly. All present areas are searched for its index, and no match gives no
// value.
std::optional<uint8_t> Session::SavedRankTag(uint8_t node, uint8_t channel, uint8_t rank) {
  std::optional<uint8_t> socketChannel = SocketChannelOf(node, channel);
  std::vector<uint8_t> block;
  if (!socketChannel || EFI_ERROR(emu::ReadSavedMemConfig(emu_->Variables(), block))) return std::nullopt;
  const unsigned socket = emu::SocketOf(node);
  // The rank area whose tag index names the logical rank holds its tag.
  for (unsigned dimm = 0; dimm < SAVED_DIMMS_PER_CHANNEL; dimm++) {
    if (block[emu::SavedDimmOffset(socket, *socketChannel, dimm) + SAVED_DIMM_PRESENT] == 0) continue;
    for (unsigned dimmRank = 0; dimmRank < SAVED_RANKS_PER_DIMM; dimmRank++) {
      const size_t base = emu::SavedRankOffset(socket, *socketChannel, dimm, dimmRank);
      if (block[base + SAVED_RANK_PRESENT] != 0 && block[base + SAVED_RANK_TAG_INDEX] == rank) {
        return block[base + SAVED_RANK_TAG];
      }
    }
  }
  return std::nullopt;
}

// Compares only the name part of the key; if several variables share a name, the first in
// iteration order is returned.
const emu::VariableStore::Variable *Session::Variable(const std::string &name) {
  const std::u16string wide = emu::WideName(name);
  for (const auto &[key, value] : emu_->Variables().All()) {
    if (key.first == wide) return &value;
  }
  return nullptr;
}

}  // namespace orvik::session
