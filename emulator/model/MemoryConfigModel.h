// Platform-file section "memoryConfig": the saved memory configuration and how it is cut into chunk variables.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/model/ModelError.h"

namespace orvik::emu {

// What the previous boot left for one rank of the saved block (socket numbering: socket,
// socket channel 0..3, DIMM 0..2, rank 0..3). Unset fields keep what the platform gives.
struct SavedRankOverride {
  uint8_t socket = 0, channel = 0, dimm = 0, rank = 0;
  std::optional<uint8_t> tag;       // stored rank tag
  std::optional<uint8_t> tagIndex;  // index into the channel's RankTag
  std::optional<uint8_t> device;    // rank device byte
  std::optional<uint8_t> disabled;  // rank disabled byte (1 = not refreshed)
  bool operator==(const SavedRankOverride &) const = default;
};

// What the previous boot left for one socket channel of the saved block.
struct SavedChannelOverride {
  uint8_t socket = 0, channel = 0;
  std::optional<uint8_t> tagMode;
  std::optional<uint8_t> tagged;        // channel tagged flag
  std::optional<uint8_t> taggedDevice;  // channel tagged device
  bool operator==(const SavedChannelOverride &) const = default;
};

struct MemoryConfigModel {
  static constexpr uint32_t kDefaultChunkSize = 16384;
  bool present = true;                     // memory initialisation stores the variables
  uint32_t chunkSize = kDefaultChunkSize;  // uncompressed bytes per chunk; the last is shorter
  std::vector<SavedRankOverride> ranks;
  std::vector<SavedChannelOverride> channels;
  bool operator==(const MemoryConfigModel &) const = default;
};

// Reads the section (Section is null when the file has none: defaults apply). Pointer is the
// section's JSON pointer, for PlatformFileError.
void ParseMemoryConfig(const nlohmann::json *section, const std::string &pointer, MemoryConfigModel &out);
// The section as a platform file holds it; a dump loads back to the same model.
nlohmann::json DumpMemoryConfig(const MemoryConfigModel &model);

}  // namespace orvik::emu
