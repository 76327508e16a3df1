// Platform-file section "errors": correctable-error thresholds and maintenance-engine timing.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "emulator/model/ModelError.h"

namespace orvik::emu {

struct RankThresholdModel {
  uint8_t node = 0;
  uint8_t channel = 0;
  uint8_t rank = 0;  // logical rank 0..7
  uint32_t threshold = 0;
  bool operator==(const RankThresholdModel &) const = default;
};

// The overflow bit of one rank resists this many writes of one before it clears (a slow clear,
// which the driver's second write must catch).
struct OverflowHoldModel {
  uint8_t node = 0;
  uint8_t channel = 0;
  uint8_t rank = 0;  // logical rank 0..7
  uint32_t writes = 1;
  bool operator==(const OverflowHoldModel &) const = default;
};

// The most writes a hold may resist.
constexpr uint32_t kMaxOverflowHoldWrites = 1000000;

struct ErrorsModel {
  // Errors a rank counts before the next one overflows it (counter past the threshold).
  uint32_t threshold = 10;
  // Boot-time memory initialisation leaves the socket error signal enabled (bit 16).
  bool signalEnabled = true;
  // Virtual time the maintenance engine takes for one rank.
  uint64_t engineRankMicroseconds = 1000;
  // Boot-time memory initialisation leaves each enabled node's engine running (bit 31).
  bool engineStartAtBoot = false;
  // Per-rank overrides of threshold.
  std::vector<RankThresholdModel> rankThresholds;
  // Overflow bits that do not clear at the first write of one.
  std::vector<OverflowHoldModel> overflowHolds;

  // The threshold that applies to (node, channel, logical rank).
  uint32_t ThresholdOf(uint8_t node, uint8_t channel, uint8_t rank) const;
  bool operator==(const ErrorsModel &) const = default;
};

// Largest value the 15-bit rank counters can hold.
constexpr uint32_t kRankCounterMax = 0x7FFF;

// One entry of "overflowHolds": {"node", "channel", "rank", "writes" (default 1)}.
OverflowHoldModel ParseOverflowHold(const nlohmann::json &entry, const std::string &pointer);
nlohmann::json OverflowHoldJson(const OverflowHoldModel &hold);

// Reads the section (Section is null when the file has none: defaults apply). Pointer is the
// section's JSON pointer, for PlatformFileError.
void ParseErrors(const nlohmann::json *section, const std::string &pointer, ErrorsModel &out);
// The section as a platform file holds it; a dump loads back to the same model.
nlohmann::json DumpErrors(const ErrorsModel &model);

}  // namespace orvik::emu
