// Platform-file section "layout": the system address map memory initialisation sets up (which
// ranges go to which controllers and channels, interleaved how) and the controllers' decode
// modes. Its address map (emulator/model/AddressMap.h) is what the decoder registers are
// programmed from.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "emulator/model/ModelError.h"

namespace orvik::emu {

// Decode modes of one memory controller (node). Nodes not listed keep the defaults.
struct ControllerLayout {
  uint8_t node = 0;
  bool closedPage = false;    // MC_MODE bit 0: ranks and banks interleave on 64-byte lines
  bool modeBit1 = false;      // MC_MODE bit 1: the alternative column/row wiring
  bool bankXor = false;       // MC_MODE bit 9: bank bits XORed with row bits
  uint8_t mapSelect = 0;      // CHANNEL_MAP_SELECT bit 0 on every channel
  uint32_t granularity = 64;  // channel interleave granularity in bytes: 64 or 128
  bool channelHash = false;   // CH_DECODE_MODE bit 21
  uint8_t remapEnable = 0;    // CH_REMAP_ENABLE bits [3:0]
  uint8_t remapXor = 0;       // CH_REMAP_XOR bits [6:5], 0..3
  bool operator==(const ControllerLayout &) const = default;
};

// One range of system addresses, in address order from 0 (the hole below 4 GB is skipped).
struct RegionLayout {
  std::vector<uint8_t> targets;   // nodes the range interleaves over: 1, 2, 4 or 8
  std::vector<uint8_t> channels;  // node-local channels of every target; empty: those with memory
  uint64_t size = 0;              // bytes; 0: all that the channels have left
  bool hash = false;              // interleave index XORed with address bits [18:16]
  int indexMode = -1;             // 0: bits [8:6], 1: bits [8:7] and 9; -1: from the granularity
  bool operator==(const RegionLayout &) const = default;
};

struct LayoutModel {
  uint64_t lowMemoryTop = 0x80000000ull;  // memory below 4 GB ends here; multiple of 64 MB
  std::vector<ControllerLayout> controllers;
  // Listed ranges first; memory they leave over follows, one range per node and channel set.
  std::vector<RegionLayout> regions;
  bool operator==(const LayoutModel &) const = default;

  // The decode modes of Node (defaults when it is not listed).
  ControllerLayout Controller(uint8_t node) const;
};

// Reads the section (Section is null when the file has none: defaults apply). Pointer is the
// section's JSON pointer, for PlatformFileError.
void ParseLayout(const nlohmann::json *section, const std::string &pointer, LayoutModel &out);
// The section as a platform file holds it; a dump loads back to the same model.
nlohmann::json DumpLayout(const LayoutModel &model);

}  // namespace orvik::emu
