// The address map memory initialisation would program from the platform's layout: every
// address below the top of memory (outside the hole below 4 GB) lands on exactly one DIMM
// location and every populated location has one address. It is also the emulator's own record
// of where each address went; emulator/hw/DecoderProgramming writes it into the registers.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulator/model/LayoutModel.h"

namespace orvik::emu {

struct NodeModel;
struct PlatformModel;

// Decoder limits and offsets count in 64 MB units.
inline constexpr uint64_t kDecoderUnit = 1ull << 26;
inline constexpr uint64_t kFourGb = 1ull << 32;

// One rank of a channel: rank target dimm * 4 + rank, its size in bytes.
struct RankPlan {
  uint8_t dimm = 0;
  uint8_t rank = 0;
  uint64_t size = 0;
  uint8_t Target() const { return uint8_t(dimm * 4 + rank); }
};

// One rank-interleave rule: channel addresses [base, end) spread over ways ranks.
struct RankRulePlan {
  uint64_t base = 0;
  uint64_t end = 0;
  uint32_t waysLog2 = 0;
  std::vector<size_t> ranks;        // index into ChannelPlan::ranks, by way
  std::vector<uint64_t> rankStart;  // rank address where this rule's share begins, by way
};

struct ChannelPlan {
  uint8_t node = 0;
  uint8_t channel = 0;
  std::vector<RankPlan> ranks;
  std::vector<RankRulePlan> rules;
  uint64_t capacity = 0;
  uint64_t used = 0;                  // channel addresses handed out to ranges so far
  std::vector<std::string> unmapped;  // DIMMs and ranks left without addresses, and why
};

// One decoded range of system addresses [base, end) (a region, or its part on one side of
// the hole below 4 GB).
struct RangePlan {
  uint64_t base = 0;
  uint64_t end = 0;
  size_t region = 0;
  std::vector<uint8_t> targets;   // nodes, by interleave position
  std::vector<uint8_t> channels;  // node-local channels, by channel slot
  bool hash = false;
  int indexMode = 0;
  uint32_t granularityShift = 6;
  std::map<std::pair<uint8_t, uint8_t>, uint64_t> channelStart;  // (node, channel) -> first channel address
  uint32_t TargetWaysLog2() const;
  uint64_t TotalWays() const { return targets.size() * channels.size(); }
};

struct AddressMap {
  uint64_t lowMemoryTop = 0;
  uint64_t top = 0;  // end of the highest range
  std::vector<RangePlan> ranges;
  std::map<std::pair<uint8_t, uint8_t>, ChannelPlan> channels;  // populated (node, channel)
};

// Where the layout put an address.
struct MappedLocation {
  uint8_t node = 0;
  uint8_t channel = 0;
  uint8_t dimm = 0;
  uint8_t rank = 0;
  uint64_t channelAddress = 0;
  uint64_t rankAddress = 0;
};

// The address map of Model's layout; throws PlatformFileError (pointer into "/layout" or
// "/nodes") when memory initialisation could not program it.
AddressMap BuildAddressMap(const PlatformModel &model);
// The location the layout gives Address (bits [5:0] ignored); none in the hole or past the top.
std::optional<MappedLocation> LocateAddress(const PlatformModel &model, const AddressMap &map, uint64_t address);
// The rank size of a DIMM geometry on a controller, or 0 with Why set when the controller's
// bit maps cannot decode it without gaps.
uint64_t DecodedRankSize(bool ddr4, bool closedPage, bool modeBit1, uint8_t mapSelect, uint8_t rowBits,
                         uint8_t columnBits, std::string *why);
// The address map in words, one line each, for `platform show`.
std::vector<std::string> DescribeAddressMap(const PlatformModel &model, const AddressMap &map);

// The enabled node Node of Model, or null.
const NodeModel *EnabledNode(const PlatformModel &model, uint8_t node);
// The target id the system address map lists for Node.
uint8_t NodeTargetId(uint8_t node);
// Interleave-list position that index value Index selects.
size_t ListPosition(uint32_t index, int indexMode, size_t ways);
// The TAD channel id that the controller's remap turns into Channel; 4 when none does.
uint8_t ChannelIdFor(const ControllerLayout &modes, uint8_t channel);

}  // namespace orvik::emu
