// Hardware model: the memory decoder registers, programmed from the platform's layout as
// memory initialisation would, so that every address below the top of memory (outside the
// hole below 4 GB) lands on exactly one DIMM location and every populated location has one
// address. The address map is also the emulator's own record of where each address went.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvik::emu {

class Emulator;
class RegisterFile;
struct PlatformModel;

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
  std::vector<size_t> ranks;          // index into ChannelPlan::ranks, by way
  std::vector<uint64_t> rankStart;    // rank address where this rule's share begins, by way
};

struct ChannelPlan {
  uint8_t node = 0;
  uint8_t channel = 0;
  std::vector<RankPlan> ranks;
  std::vector<RankRulePlan> rules;
  uint64_t capacity = 0;
  uint64_t used = 0;  // channel addresses handed out to ranges so far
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
// Writes every decoder register of Map into Registers.
void ProgramDecoderRegisters(const PlatformModel &model, const AddressMap &map, RegisterFile &registers);
// The location the layout gives Address (bits [5:0] ignored); none in the hole or past the top.
std::optional<MappedLocation> LocateAddress(const PlatformModel &model, const AddressMap &map, uint64_t address);
// The rank size of a DIMM geometry on a controller, or 0 with Why set when the controller's
// bit maps cannot decode it without gaps.
uint64_t DecodedRankSize(bool ddr4, bool closedPage, bool modeBit1, uint8_t mapSelect, uint8_t rowBits,
                         uint8_t columnBits, std::string *why);
// The address map in words, one line each, for `platform show`.
std::vector<std::string> DescribeAddressMap(const PlatformModel &model, const AddressMap &map);

// Called by Emulator::Prepare(); programs the decoders from the model's layout.
void InstallDecoderRegisters(Emulator &emu);

}  // namespace orvik::emu
