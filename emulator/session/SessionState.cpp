// The platform's state as a check reads it: registers, tags, counters, the saved
// configuration, variables.
#include "driver/persistence/SavedMemConfig.h"
#include "driver/platform/RasRegisters.h"
#include "emulator/hw/RankErrorHardware.h"
#include "emulator/session/Session.h"

namespace orvik::session {

uint32_t Session::Register(uint8_t Node, uint8_t Channel, uint32_t Csr) { return emu_->Registers().Peek({Node, Channel, Csr}); }

uint32_t Session::DeviceTag(uint8_t Node, uint8_t Channel, uint8_t Rank) {
  return Register(Node, Channel, DeviceTagCsr(Rank));
}

uint32_t Session::RankCounter(uint8_t Node, uint8_t Channel, uint8_t Rank) {
  emu::RankErrorHardware *Hardware = emu::RankErrorHardwareOf(*emu_);
  return Hardware != nullptr ? Hardware->Counter(Node, Channel, Rank) : 0;
}

std::optional<uint8_t> Session::SocketChannelOf(uint8_t Node, uint8_t Channel) const {
  const emu::NodeModel *Info = emu_->Model().Node(Node);
  if (Info == nullptr || Channel >= RAS_CHANNELS_PER_NODE) return std::nullopt;
  if (Info->controllerMode != CONTROLLER_MODE_SPLIT) return Channel;
  if (Channel >= 2) return std::nullopt;
  return static_cast<uint8_t>((Node & 1) ? Channel + 2 : Channel);
}

std::optional<uint8_t> Session::SavedRankTag(uint8_t Node, uint8_t Channel, uint8_t Rank) {
  std::optional<uint8_t> SocketChannel = SocketChannelOf(Node, Channel);
  std::vector<uint8_t> Block;
  if (!SocketChannel || EFI_ERROR(emu::ReadSavedMemConfig(emu_->Variables(), Block))) return std::nullopt;
  const unsigned Socket = Node >> 1;
  // The rank area whose tag index names the logical rank holds its tag.
  for (unsigned Dimm = 0; Dimm < SAVED_DIMMS_PER_CHANNEL; Dimm++) {
    if (Block[emu::SavedDimmOffset(Socket, *SocketChannel, Dimm) + SAVED_DIMM_PRESENT] == 0) continue;
    for (unsigned DimmRank = 0; DimmRank < SAVED_RANKS_PER_DIMM; DimmRank++) {
      const size_t Base = emu::SavedRankOffset(Socket, *SocketChannel, Dimm, DimmRank);
      if (Block[Base + SAVED_RANK_PRESENT] != 0 && Block[Base + SAVED_RANK_TAG_INDEX] == Rank) {
        return Block[Base + SAVED_RANK_TAG];
      }
    }
  }
  return std::nullopt;
}

const emu::VariableStore::Variable *Session::Variable(const std::string &Name) {
  const std::u16string Wide = emu::WideName(Name);
  for (const auto &[Key, Value] : emu_->Variables().All()) {
    if (Key.first == Wide) return &Value;
  }
  return nullptr;
}

}  // namespace orvik::session
