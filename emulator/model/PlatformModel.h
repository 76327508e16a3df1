// The platform a platform file describes: the snapshot fields by node, channel and DIMM,
// the DIMM geometry the decoders are programmed from, the platform configuration data, the
// setup options, the processor count, raw registers and the sections of the other models.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/topology/HostInfo.h"
#include "emulator/model/ErrorsModel.h"
#include "emulator/model/FaultsModel.h"
#include "emulator/model/HostTopology.h"
#include "emulator/model/LayoutModel.h"
#include "emulator/model/MailboxModel.h"
#include "emulator/model/MemoryConfigModel.h"

namespace orvik::emu {

struct DimmModel {
  uint8_t present = 0;
  std::string label;  // silkscreen name of the slot, e.g. "CPU0_DIMM_A1"; empty: none
  uint8_t wideDeviceRanks = 0;
  uint16_t dimmFlags = 0;
  std::array<uint8_t, RAS_RANKS_PER_DIMM> rankEnabled{};
  // Geometry (present DIMMs): row address bits 12..18, column bits 10..13, ranks 1..4.
  uint8_t rowBits = 0;
  uint8_t columnBits = 0;
  uint8_t ranks = 0;
};

struct ChannelModel {
  uint8_t enabled = 0;
  uint8_t channelFlags = 0;
  uint8_t dimmCount = 0;
  uint8_t rankPresentMask = 0;
  std::array<DimmModel, RAS_DIMMS_PER_CHANNEL> dimms{};
};

struct NodeModel {
  uint8_t node = 0;  // 0..7: socket * 2 + controller
  uint8_t enabled = 0;
  uint8_t controllerMode = 0;
  uint16_t dramType = 0;
  uint8_t rasModeFlags = 0;
  uint8_t rasEnableFlags = 0;
  std::array<ChannelModel, RAS_CHANNELS_PER_NODE> channels{};
};

struct CsrValueModel {
  uint8_t node = 0;
  uint8_t channel = 0;  // 255: node- or socket-level register
  uint32_t csr = 0;
  uint32_t value = 0;
};

struct PlatformConfigModel {
  uint32_t serviceParameter = 0;
  uint8_t csrLayoutVariant = 0;
};

struct SetupModel {
  bool present = true;  // false: no "OrvikSetup" variable at all
  uint8_t memRasFeatureEnable = 0;
  uint8_t channelSamplingEnable = 0;
};

struct PlatformModel {
  std::string name;
  std::string description;
  PlatformConfigModel platformConfig;
  SetupModel setup;
  uint32_t processors = 4;
  std::vector<NodeModel> nodes;  // the listed nodes, by node number, no duplicates
  std::vector<CsrValueModel> csrs;
  LayoutModel layout;
  MailboxModel mailbox;
  MemoryConfigModel memoryConfig;
  ErrorsModel errors;
  FaultsModel faults;

  // The listed node of that number, or null.
  const NodeModel *Node(uint8_t number) const;
  NodeModel *Node(uint8_t number);
  // The 19061-byte snapshot the HOB carries.
  std::vector<uint8_t> BuildHostInfo() const;
};

}  // namespace orvik::emu
