#include "emulator/model/AddressMap.h"

#include <algorithm>

#include "driver/platform/DecoderRegisters.h"
#include "driver/translation/AddressTranslation.h"
#include "driver/translation/DimmBitMaps.h"
#include "emulator/host/HexFormat.h"
#include "emulator/model/ModelError.h"
#include "emulator/model/PlatformModel.h"

namespace orvik::emu {

// Inverts RemapChannel by trying ids 0 to 3. The result is 4 when no id leads to the channel,
// which PlaceRegion rejects.
uint8_t ChannelIdFor(const ControllerLayout &modes, uint8_t channel) {
  uint8_t id = 0;
  while (id < 4 && RemapChannel(id, modes.remapEnable, uint32_t(modes.remapXor) << 5) != channel) id++;
  return id;
}

uint8_t NodeTargetId(uint8_t node) { return MakeTargetId(SocketOf(node), ControllerOf(node)); }

// The mask works only when ways is a power of two. A nonzero index mode drops the lowest index bit
// first: index 6 over 4 ways gives position 2 in mode 0 and position 3 in mode 1.
size_t ListPosition(uint32_t index, int indexMode, size_t ways) {
  return indexMode ? ((index >> 1) & (ways - 1)) : (index & (ways - 1));
}

// Gives null both for a node the model does not have and for one that is disabled.
const NodeModel *EnabledNode(const PlatformModel &model, uint8_t node) {
  const NodeModel *n = model.Node(node);
  return (n != nullptr && n->enabled) ? n : nullptr;
}

namespace {

constexpr uint64_t kRirUnit = 1ull << 29;  // rank-interleave limits

// Moves to a larger unit only while the division is exact, so 2048 MB prints as "2 GB" but 1536 MB
// stays "1536 MB".
std::string Bytes(uint64_t value) {
  const char *units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  int u = 0;
  while (u < 5 && value >= 1024 && value % 1024 == 0) {
    value /= 1024;
    u++;
  }
  return std::to_string(value) + " " + units[u];
}

std::string NodeChannel(uint8_t node, uint8_t channel) {
  return "node " + std::to_string(node) + " channel " + std::to_string(channel);
}

// Rounds up for values that are not powers of two: 4 gives 2, and so does 3.
uint32_t Log2(uint64_t value) {
  uint32_t l = 0;
  while ((1ull << l) < value) l++;
  return l;
}

// XORs the eight bit pairs from bits 13:12 up to 27:26 into a value of 0 to 3. For 0x9000 the two
// lowest pairs are 1 and 2, which gives 3.
uint32_t HashFold(uint64_t address) {
  uint32_t fold = 0;
  for (int bit = 12; bit <= 26; bit += 2) fold ^= uint32_t((address >> bit) & 3);
  return fold;
}

// Collects the ranks that can be decoded and their total capacity. What cannot be decoded becomes
// a note in plan.unmapped instead of an error, so the rest of the channel stays usable.
void BuildChannel(const PlatformModel &model, const NodeModel &node, uint8_t channel, ChannelPlan &plan) {
  const ChannelModel &ch = node.channels[channel];
  ControllerLayout modes = model.layout.Controller(node.node);
  plan.node = node.node;
  plan.channel = channel;
  for (uint8_t d = 0; d < RAS_DIMMS_PER_CHANNEL; d++) {
    const DimmModel &dimm = ch.dimms[d];
    if (!dimm.present || dimm.ranks == 0) continue;
    std::string why;
    uint64_t size = DecodedRankSize(node.dramType == DRAM_TYPE_DDR4, modes.closedPage, modes.modeBit1, modes.mapSelect,
                                    dimm.rowBits, dimm.columnBits, &why);
    // Memory initialisation leaves a DIMM it cannot decode without addresses.
    if (size == 0) {
      plan.unmapped.push_back("DIMM " + std::to_string(d) + ": " + why);
      continue;
    }
    for (uint8_t r = 0; r < dimm.ranks; r++) {
      // A rank target is DIMM * 4 + rank, so DIMM 2 rank 1 is target 9, and rank 2 of that DIMM
      // would be 10.
      if (d * 4 + r >= RAS_RANK_TARGET_COUNT) {
        plan.unmapped.push_back("DIMM " + std::to_string(d) + " rank " + std::to_string(r) +
                                ": no rank target (only 0..9 decode)");
        continue;
      }
      plan.ranks.push_back({d, r, size});
      plan.capacity += size;
    }
  }
}

// Rank interleave as memory initialisation sets it: the ranks with the most left, as many as a
// power of two allows, each rule taking what the smallest of them has left. Ways never grow
// from one rule to the next, so every rule's rank offsets stay non-negative.
void PlanRankRules(const PlatformModel &model, ChannelPlan &plan) {
  // Both vectors run parallel to plan.ranks: what each rank still has to give, and what earlier
  // rules took from it.
  std::vector<uint64_t> left;
  std::vector<uint64_t> used;
  for (const RankPlan &r : plan.ranks) {
    left.push_back(r.size);
    used.push_back(0);
  }
  uint8_t variant = model.platformConfig.csrLayoutVariant;
  // Largest values of the register fields: limits count in 512 MB steps, offsets in kDecoderUnit.
  // Layout variant 2 has the wider fields.
  uint64_t maxLimit = (variant == 2) ? 0x1FFF : 0x7FF;
  uint64_t maxOffset = (variant == 2) ? 0xFFFF : 0x3FFF;
  uint64_t cursor = 0;
  for (;;) {
    // Each round uses up at least the smallest rank it picks, so the loop ends. Ranks of 8 GB and
    // 4 GB give a two-way rule over 0-8 GB, then a one-way rule over 8-12 GB for the rest of the
    // larger one.
    std::vector<size_t> active;
    for (size_t i = 0; i < left.size(); i++) {
      if (left[i] > 0) active.push_back(i);
    }
    if (active.empty()) break;
    // A stable sort keeps ranks with equal amounts left in plan order, so the choice among them is
    // repeatable.
    std::stable_sort(active.begin(), active.end(), [&](size_t a, size_t b) { return left[a] > left[b]; });
    size_t ways = 1;
    while (ways * 2 <= std::min<size_t>(active.size(), RIR_WAY_COUNT)) ways *= 2;
    active.resize(ways);
    // Back to plan order, since the position in this list is the way number that LocateAddress
    // looks up.
    std::sort(active.begin(), active.end());
    uint64_t share = left[active[0]];
    for (size_t i : active) share = std::min(share, left[i]);
    RankRulePlan rule;
    rule.base = cursor;
    rule.end = cursor + share * ways;
    rule.waysLog2 = Log2(ways);
    for (size_t i : active) {
      rule.ranks.push_back(i);
      rule.rankStart.push_back(used[i]);
      // In the 8 GB and 4 GB example, the second rule starts at 8 GB with 4 GB of the rank used,
      // so the offset is 4 GB, or 64 units of 64 MB.
      uint64_t offset = ((rule.base >> rule.waysLog2) - used[i]) / kDecoderUnit;
      if (offset > maxOffset) {
        throw PlatformFileError("/layout", NodeChannel(plan.node, plan.channel) + ": rank offset does not fit");
      }
      used[i] += share;
      left[i] -= share;
    }
    // The limit is inclusive, hence end - 1: a rule ending at 12 GB is stored as 23.
    if (((rule.end - 1) / kRirUnit) > maxLimit) {
      throw PlatformFileError("/layout", NodeChannel(plan.node, plan.channel) + ": " + Bytes(rule.end) +
                                             " exceeds the rank-interleave limit field");
    }
    plan.rules.push_back(rule);
    cursor = rule.end;
    if (plan.rules.size() > RIR_RULE_COUNT) {
      throw PlatformFileError("/layout",
                              NodeChannel(plan.node, plan.channel) + ": ranks need more than 5 rank-interleave rules");
    }
  }
}

// Lists channels in ascending order. With leftOnly set, channels whose capacity is already fully
// assigned are skipped too.
std::vector<uint8_t> ChannelsWithMemory(const AddressMap &map, uint8_t node, bool leftOnly) {
  std::vector<uint8_t> out;
  for (uint8_t c = 0; c < RAS_CHANNELS_PER_NODE; c++) {
    auto it = map.channels.find({node, c});
    if (it == map.channels.end() || it->second.capacity == 0) continue;
    if (leftOnly && it->second.used == it->second.capacity) continue;
    out.push_back(c);
  }
  return out;
}

// Regions memory initialisation picks without a layout: per node, the channels that still have
// memory, interleaved, until the node is used up.
std::vector<RegionLayout> AutomaticRegions(const PlatformModel &model, AddressMap scratch) {
  // The map comes in by value, so usage is only simulated here; PlaceRegion books it in the real
  // map later.
  std::vector<RegionLayout> regions;
  for (const NodeModel &n : model.nodes) {
    if (!n.enabled) continue;
    for (;;) {
      std::vector<uint8_t> channels = ChannelsWithMemory(scratch, n.node, true);
      if (channels.empty()) break;
      // Three ways would not split at every hole boundary; take two, then the third alone.
      if (channels.size() == 3) channels.resize(2);
      // The channel with the least left sets the share. With 8 GB and 4 GB left, the first region
      // takes 4 GB from each, and the next round gives the other 4 GB a region of its own.
      uint64_t share = UINT64_MAX;
      for (uint8_t c : channels) {
        ChannelPlan &p = scratch.channels[{n.node, c}];
        share = std::min(share, p.capacity - p.used);
      }
      for (uint8_t c : channels) scratch.channels[{n.node, c}].used += share;
      RegionLayout r;
      r.targets = {n.node};
      r.channels = channels;
      r.size = share * channels.size();
      regions.push_back(r);
    }
  }
  return regions;
}

void AddRange(AddressMap &map, const RangePlan &shape, uint64_t base, uint64_t size, const std::string &where) {
  RangePlan range = shape;
  range.base = base;
  range.end = base + size;
  uint64_t ways = range.TotalWays();
  if (size % (ways * kDecoderUnit) != 0) {
    throw PlatformFileError(where, "the range at " + HexString(base, 1) + " of " + Bytes(size) +
                                       " does not split into 64 MB units over " + std::to_string(ways) +
                                       " ways (mind the hole below 4 GB)");
  }
  for (uint8_t t : range.targets) {
    for (uint8_t c : range.channels) {
      ChannelPlan &p = map.channels[{t, c}];
      // The channel offset (base less what the channel already holds, spread) cannot be negative.
      if (p.used * ways > base) {
        throw PlatformFileError(where, NodeChannel(t, c) + " already holds " + Bytes(p.used) + ": a " +
                                           std::to_string(ways) + "-way range cannot start at " + HexString(base, 1) +
                                           "; put the wider interleave first");
      }
      range.channelStart[{t, c}] = p.used;
      p.used += size / ways;
    }
  }
  map.ranges.push_back(range);
}

// Checks one region against the model, then places it at the cursor, in two parts if it crosses
// the hole below 4 GB. The index is used for error paths and to tie the ranges to their region.
void PlaceRegion(const PlatformModel &model, AddressMap &map, const RegionLayout &region, size_t index, bool automatic,
                 uint64_t &cursor) {
  std::string where = "/layout/regions/" + std::to_string(index);
  RangePlan shape;
  shape.region = index;
  shape.targets = region.targets;
  shape.hash = region.hash;
  for (size_t i = 0; i < region.targets.size(); i++) {
    uint8_t t = region.targets[i];
    if (EnabledNode(model, t) == nullptr) {
      throw PlatformFileError(where + "/targets/" + std::to_string(i), "node " + std::to_string(t) + " is not enabled");
    }
    // An empty list stands for the channels that have memory, including those already full; a full
    // one leads to the "no memory left" error below when no size is given.
    std::vector<uint8_t> channels = region.channels.empty() ? ChannelsWithMemory(map, t, false) : region.channels;
    if (i == 0) shape.channels = channels;
    // One channel list and one granularity describe the whole range, so the targets have to agree
    // on both.
    if (channels != shape.channels) {
      throw PlatformFileError(where + "/targets", "the targets have different channels; list them in \"channels\"");
    }
    uint32_t g = model.layout.Controller(t).granularity == 128 ? 7 : 6;
    if (i == 0) shape.granularityShift = g;
    if (g != shape.granularityShift) {
      throw PlatformFileError(where + "/targets", "the targets interleave channels at different granularities");
    }
  }
  if (shape.channels.empty()) throw PlatformFileError(where, "the targets have no memory");
  // Checked with find, because the operator[] lookups further down would otherwise insert empty
  // channel plans.
  for (uint8_t t : shape.targets) {
    for (uint8_t c : shape.channels) {
      if (map.channels.find({t, c}) == map.channels.end()) {
        throw PlatformFileError(where + "/channels", NodeChannel(t, c) + " has no memory");
      }
    }
  }
  for (uint8_t t : shape.targets) {
    ControllerLayout modes = model.layout.Controller(t);
    for (uint8_t c : shape.channels) {
      if (ChannelIdFor(modes, c) > 3) {
        throw PlatformFileError("/layout/controllers",
                                "node " + std::to_string(t) + ": no channel id remaps to channel " + std::to_string(c));
      }
    }
  }
  size_t ways = shape.targets.size();
  bool wideIndex = shape.granularityShift == 7;
  // A negative index mode asks for a choice: 1 for several targets at 128-byte granularity,
  // otherwise 0.
  shape.indexMode = region.indexMode >= 0 ? region.indexMode : (ways > 1 && wideIndex ? 1 : 0);
  // Mode 1 picks the target from address bit 7 upwards and mode 0 from bit 6, so each suits just
  // one granularity. With a single target the mode has no effect.
  if (ways > 1 && (shape.indexMode == 1) != wideIndex) {
    throw PlatformFileError(where + "/indexMode",
                            "index mode " + std::to_string(shape.indexMode) + " does not pick targets at " +
                                std::to_string(1u << shape.granularityShift) + "-byte granularity");
  }
  // Mode 1 drops one of the three index bits in ListPosition, so it reaches four targets at most.
  if (ways == 8 && shape.indexMode == 1) {
    throw PlatformFileError(where + "/targets", "8 targets need index mode 0");
  }
  // LocateAddress takes the slot of three from (address >> 6) % 3, without skipping target bits,
  // so several targets cannot be combined with it.
  if (shape.channels.size() == 3 && ways != 1) {
    throw PlatformFileError(where + "/channels", "three-way channel interleave needs a single target");
  }
  uint64_t total = shape.TotalWays();
  uint64_t size = region.size;
  // Size 0 means as much as can be shared evenly. If the fullest channel has 8 GB left and there
  // are 2 targets with 2 channels each, the region becomes 32 GB.
  if (size == 0) {
    uint64_t share = UINT64_MAX;
    for (uint8_t t : shape.targets) {
      for (uint8_t c : shape.channels) {
        const ChannelPlan &p = map.channels[{t, c}];
        share = std::min(share, p.capacity - p.used);
      }
    }
    size = share * total;
    if (size == 0) throw PlatformFileError(where, "the channels have no memory left");
  }
  // Guards the sizes given in the layout; a size computed above fits by construction.
  for (uint8_t t : shape.targets) {
    for (uint8_t c : shape.channels) {
      const ChannelPlan &p = map.channels[{t, c}];
      if (size / total > p.capacity - p.used) {
        throw PlatformFileError(where + "/size", Bytes(size) + " needs " + Bytes(size / total) + " of " +
                                                     NodeChannel(t, c) + ", which has " + Bytes(p.capacity - p.used) +
                                                     " left");
      }
    }
  }
  // With low memory ending at 2 GB, an 8 GB region from 0 becomes 0-2 GB and 4-10 GB, and the
  // cursor moves to 10 GB.
  uint64_t low = map.lowMemoryTop;
  if (cursor < low && cursor + size > low) {
    uint64_t below = low - cursor;
    // Without a layout, memory below 4 GB may end short of the hole rather than fail.
    if (automatic) below -= below % (total * kDecoderUnit);
    // Rounding can leave nothing below the hole, and then the whole region goes above 4 GB.
    if (below != 0) AddRange(map, shape, cursor, below, where);
    AddRange(map, shape, kFourGb, size - below, where);
    cursor = kFourGb + size - below;
  } else {
    AddRange(map, shape, cursor, size, where);
    cursor += size;
  }
  // A region that ends exactly at the hole would otherwise let the next one start inside it.
  if (cursor == low && low < kFourGb) cursor = kFourGb;
}

}  // namespace

uint32_t RangePlan::TargetWaysLog2() const { return Log2(targets.size()); }

uint64_t DecodedRankSize(bool ddr4, bool closedPage, bool modeBit1, uint8_t mapSelect, uint8_t rowBits,
                         uint8_t columnBits, std::string *why) {
  std::string geometry = std::to_string(rowBits) + " row bits and " + std::to_string(columnBits) + " column bits";
  if (rowBits == 12 || (rowBits == 13 && columnBits == 11)) {
    if (why) *why = geometry + " are not supported by the decoder";
    return 0;
  }
  uint64_t used = 0;
  uint32_t row = 0xFFFFFFFFu, column = 0xFFFFFFFFu;
  uint8_t bank = 0xFF, group = 0xFF, chip = 0xFF;
  const DIMM_DECODE_GEOMETRY g{uint8_t(closedPage), uint8_t(modeBit1), 0, rowBits, columnBits,
                               mapSelect,           uint8_t(ddr4)};
  bool ok = MapRowBits(&used, &row, &g, DIMM_MAP_SCATTER) == EFI_SUCCESS &&
            MapBankBits(&used, &bank, &g, DIMM_MAP_SCATTER) == EFI_SUCCESS &&
            (!ddr4 || MapBankGroupBits(&used, &group, &g, DIMM_MAP_SCATTER) == EFI_SUCCESS) &&
            MapColumnBits(&used, &column, &g, DIMM_MAP_SCATTER) == EFI_SUCCESS &&
            (!ddr4 || MapChipIdBits(&used, &chip, &g, DIMM_MAP_SCATTER) == EFI_SUCCESS);
  if (!ok) {
    if (why) *why = geometry + " have no complete bit map in this controller mode";
    return 0;
  }
  uint32_t top = 63 - uint32_t(__builtin_clzll(used));
  uint64_t size = 2ull << top;
  if ((used | 0x3F) != size - 1) {
    if (why) {
      uint64_t gaps = ~(used | 0x3F) & (size - 1);
      *why = geometry + " leave rank-address bit " + std::to_string(__builtin_ctzll(gaps)) +
             " unused in this controller mode; addresses would alias";
    }
    return 0;
  }
  return size;
}

// The channel plans must be complete before regions are placed, since placement relies on their
// capacities and updates their used amounts.
AddressMap BuildAddressMap(const PlatformModel &model) {
  AddressMap map;
  map.lowMemoryTop = model.layout.lowMemoryTop;
  for (const NodeModel &n : model.nodes) {
    for (uint8_t c = 0; c < RAS_CHANNELS_PER_NODE && n.enabled; c++) {
      if (!n.channels[c].enabled) continue;
      ChannelPlan plan;
      BuildChannel(model, n, c, plan);
      if (plan.capacity != 0) PlanRankRules(model, plan);
      // A channel with nothing but undecodable DIMMs is kept for its notes; its capacity of 0
      // keeps it out of automatic interleaving.
      if (plan.capacity != 0 || !plan.unmapped.empty()) map.channels[{n.node, c}] = plan;
    }
  }
  const std::vector<RegionLayout> regions = model.layout.regions.empty() ? AutomaticRegions(model, map)
                                                                         : model.layout.regions;
  // Shared by both placement loops, so the leftover regions continue where the listed ones end.
  uint64_t cursor = 0;
  for (size_t i = 0; i < regions.size(); i++) {
    PlaceRegion(model, map, regions[i], i, model.layout.regions.empty(), cursor);
  }
  // Memory the listed regions leave over is mapped after them, node by node.
  const std::vector<RegionLayout> rest = AutomaticRegions(model, map);
  // Numbering goes on after the listed regions, so region indexes stay distinct.
  for (size_t i = 0; i < rest.size(); i++) PlaceRegion(model, map, rest[i], regions.size() + i, true, cursor);
  // Ranges are added at rising addresses, so the last one ends highest.
  map.top = map.ranges.empty() ? 0 : map.ranges.back().end;
  // Memory without an address is treated as an error rather than dropped silently.
  for (const auto &[key, plan] : map.channels) {
    if (plan.used != plan.capacity) {
      throw PlatformFileError("/layout/regions", NodeChannel(key.first, key.second) + ": " +
                                                     Bytes(plan.capacity - plan.used) + " of " + Bytes(plan.capacity) +
                                                     " left without addresses");
    }
  }
  // A hole with memory above it is counted as one more source-decoder rule.
  size_t sadRules = map.ranges.size() + ((map.lowMemoryTop < kFourGb && map.top > kFourGb) ? 1 : 0);
  if (sadRules > SAD_RULE_COUNT) throw PlatformFileError("/layout/regions", "more than 20 source-decoder rules");
  // Counted per node, because a range takes up a rule at each of its targets.
  std::map<uint8_t, size_t> tadRules;
  for (const RangePlan &r : map.ranges) {
    for (uint8_t t : r.targets) {
      if (++tadRules[t] > TAD_RULE_COUNT) {
        throw PlatformFileError("/layout/regions", "node " + std::to_string(t) + " is in more than 12 ranges");
      }
    }
  }
  return map;
}

// Gives the place of the 64-byte line that holds the address, or nothing when no range covers it,
// as in the hole below 4 GB.
std::optional<MappedLocation> LocateAddress(const PlatformModel &model, const AddressMap &map, uint64_t address) {
  address &= ~0x3Full;
  const RangePlan *range = nullptr;
  for (const RangePlan &r : map.ranges) {
    if (address >= r.base && address < r.end) range = &r;
  }
  if (range == nullptr) return std::nullopt;
  // Mode 1 moves bits 8:7 to the top of the index and bit 9 to the bottom. Address 0x280 gives
  // index 3, which ListPosition turns into position 1.
  uint32_t index = range->indexMode ? uint32_t((((address >> 7) & 3) << 1) | ((address >> 9) & 1))
                                    : uint32_t((address >> 6) & 7);
  // Hashing mixes in address bits 18:16.
  if (range->hash) index ^= uint32_t((address >> 16) & 7);
  MappedLocation at;
  at.node = range->targets[ListPosition(index, range->indexMode, range->targets.size())];
  ControllerLayout modes = model.layout.Controller(at.node);
  uint32_t g = range->granularityShift;
  size_t k = range->channels.size();
  uint32_t slot;
  if (k == 3) {
    slot = uint32_t((address >> 6) % 3);
  } else {
    // The channel bits follow the target bits: at 64-byte granularity with two targets, address
    // 0x80 gives slot 1. The modulo then fits the two bits to one, two or four channels.
    slot = uint32_t((address >> (g + range->TargetWaysLog2())) & 3);
    if (modes.channelHash) slot ^= HashFold(address);
    slot %= uint32_t(k);
  }
  at.channel = range->channels[slot];
  // Counts whole granules from the range base, divides out the ways and puts the low bits back.
  // With base 0, 64-byte granules and 4 ways, 0x1040 is granule 65, which becomes 16, so offset
  // 0x400. It divides rather than shifts because there can be three ways.
  at.channelAddress = range->channelStart.at({at.node, at.channel}) +
                      ((((address - range->base) >> g) / range->TotalWays()) << g) + (address & ((1ull << g) - 1));
  const ChannelPlan &plan = map.channels.at({at.node, at.channel});
  // Ranks alternate every 64 bytes in closed-page mode and every 8 KB otherwise.
  uint32_t s = modes.closedPage ? 6 : 13;
  for (const RankRulePlan &rule : plan.rules) {
    if (at.channelAddress < rule.base || at.channelAddress >= rule.end) continue;
    size_t way = (at.channelAddress >> s) & ((1ull << rule.waysLog2) - 1);
    const RankPlan &rank = plan.ranks[rule.ranks[way]];
    at.dimm = rank.dimm;
    at.rank = rank.rank;
    // Same scheme within the rule: open page, two ways and rule base 0 take channel address 0x6010
    // to way 1 and offset 0x2010, on top of what earlier rules used of that rank.
    at.rankAddress = rule.rankStart[way] + ((((at.channelAddress - rule.base) >> s) >> rule.waysLog2) << s) +
                     (at.channelAddress & ((1ull << s) - 1));
    return at;
  }
  return std::nullopt;
}

std::vector<std::string> DescribeAddressMap(const PlatformModel &model, const AddressMap &map) {
  std::vector<std::string> lines;
  char text[256];
  auto range = [&](uint64_t base, uint64_t end) {
    std::snprintf(text, sizeof text, "  0x%012llX-0x%012llX %8s  ", static_cast<unsigned long long>(base),
                  static_cast<unsigned long long>(end - 1), Bytes(end - base).c_str());
    return std::string(text);
  };
  lines.push_back("Address map (memory below 4 GB ends at " + HexString(map.lowMemoryTop, 1) + ", top of memory " +
                  HexString(map.top, 1) + "):");
  bool holeShown = map.lowMemoryTop >= kFourGb;
  for (const RangePlan &r : map.ranges) {
    if (!holeShown && r.base >= kFourGb) {
      lines.push_back(range(map.lowMemoryTop, kFourGb) + "hole below 4 GB (not memory)");
      holeShown = true;
    }
    std::string who;
    for (uint8_t t : r.targets) {
      who += (who.empty() ? "" : ", ") + std::string("socket ") + std::to_string(t >> 1) + " controller " +
             std::to_string(t & 1) + " (node " + std::to_string(t) + ")";
    }
    std::string channels;
    for (uint8_t c : r.channels) channels += (channels.empty() ? "" : ",") + std::to_string(c);
    std::string how = std::to_string(r.targets.size()) + "-way over controllers, " + std::to_string(r.channels.size()) +
                      "-way over channels " + channels + " at " + std::to_string(1u << r.granularityShift) + " B" +
                      (r.hash ? ", hashed" : "");
    lines.push_back(range(r.base, r.end) + who + "; " + how);
  }
  lines.push_back("Rank interleave (channel addresses):");
  for (const auto &[key, plan] : map.channels) {
    for (const std::string &note : plan.unmapped) {
      lines.push_back("  node " + std::to_string(key.first) + " channel " + std::to_string(key.second) + ": " + note +
                      "; left without addresses");
    }
    for (const RankRulePlan &rule : plan.rules) {
      std::string ranks;
      for (size_t j = 0; j < rule.ranks.size(); j++) {
        const RankPlan &rank = plan.ranks[rule.ranks[j]];
        ranks += (ranks.empty() ? "" : ", ") + std::string("DIMM ") + std::to_string(rank.dimm) + " rank " +
                 std::to_string(rank.rank);
      }
      std::string who = "  node " + std::to_string(key.first) + " channel " + std::to_string(key.second) + ": ";
      lines.push_back(who + range(rule.base, rule.end).substr(2) + std::to_string(1u << rule.waysLog2) + "-way over " +
                      ranks);
    }
  }
  return lines;
}

}  // namespace orvik::emu
