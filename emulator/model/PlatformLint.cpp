#include "emulator/model/PlatformLint.h"

#include <algorithm>
#include <regex>
#include <set>

#include "emulator/model/AddressMap.h"
#include "emulator/model/PlatformFile.h"
#include "emulator/model/SymbolicValues.h"

namespace orvik::emu {

namespace {

using json = nlohmann::json;

std::string RankText(uint8_t mask) {
  std::string out;
  for (unsigned r = 0; r < RAS_LOGICAL_RANKS; r++) {
    if (mask & (1u << r)) out += (out.empty() ? "" : " ") + std::to_string(r);
  }
  return out.empty() ? "none" : out;
}

// The logical ranks the present DIMMs' geometry gives a channel (three-DIMM channels give the
// second and third DIMM two logical ranks each, above logical rank 3).
uint8_t RanksOfDimms(const ChannelModel &c, unsigned presentDimms) {
  uint8_t mask = 0;
  for (unsigned d = 0; d < RAS_DIMMS_PER_CHANNEL; d++) {
    if (!c.dimms[d].present) continue;
    for (unsigned r = 0; r < c.dimms[d].ranks && r < RAS_RANKS_PER_DIMM; r++) {
      // Each DIMM position starts four ranks after the one before, so DIMM 1 rank 1 is logical
      // rank 5.
      unsigned dimmRank = d * 4 + r;
      if (presentDimms == 3) {
        if (d > 0 && r >= 2) continue;  // no logical rank
        // With three DIMMs the third would start at 8, past the mask, so it moves down into the
        // gap its neighbour leaves: DIMM 1 keeps 4 and 5, DIMM 2 rank 1 goes from 9 to 7.
        if (dimmRank >= 8) dimmRank -= 2;
      }
      // A DIMM in the third position without both others still starts at 8, which has no bit in
      // the mask, so it adds no rank.
      if (dimmRank < RAS_LOGICAL_RANKS) mask |= uint8_t(1u << dimmRank);
    }
  }
  return mask;
}

void LintChannel(const ChannelModel &c, const std::string &p, std::vector<LintWarning> &out) {
  if (!c.enabled) return;
  unsigned present = 0;
  for (const DimmModel &d : c.dimms) present += d.present ? 1 : 0;
  if (c.dimmCount != present) {
    out.push_back({p + "/dimmCount", "dimmCount is " + std::to_string(c.dimmCount) + " but " + std::to_string(present) +
                                         " DIMM" + (present == 1 ? " is" : "s are") + " present"});
  }
  // The count of DIMMs found present decides the numbering here, not the file's dimmCount, so a
  // wrong dimmCount does not raise a second warning.
  uint8_t expected = RanksOfDimms(c, present);
  if (c.rankPresentMask != expected) {
    out.push_back({p + "/rankPresentMask", "rankPresentMask gives logical ranks " + RankText(c.rankPresentMask) +
                                               " but the present DIMMs' ranks give " + RankText(expected)});
  }
  for (unsigned d = 0; d < RAS_DIMMS_PER_CHANNEL; d++) {
    const DimmModel &dimm = c.dimms[d];
    if (!dimm.present) continue;
    unsigned enabled = 0;
    for (uint8_t e : dimm.rankEnabled) enabled += e ? 1 : 0;
    // Only an excess is reported; a DIMM with some of its ranks disabled passes.
    if (enabled > dimm.ranks) {
      out.push_back({p + "/dimms/" + std::to_string(d) + "/rankEnabled",
                     std::to_string(enabled) + " ranks enabled on a DIMM of " + std::to_string(dimm.ranks)});
    }
  }
}

// The number an index key holds, or -1 when it holds none.
long IndexKey(const json &object, const char *key) {
  if (!object.is_object() || !object.contains(key)) return -1;
  try {
    return long(ReadNumber(object[key], "", 0xFFFF));
  } catch (const PlatformFileError &) {
    return -1;
  }
}

// The position of node Number in the file's "nodes" list.
std::string NodePointer(const json &document, uint8_t number) {
  const json &nodes = document.at("nodes");
  for (size_t i = 0; i < nodes.size(); i++) {
    if (IndexKey(nodes[i], "node") == number) return "/nodes/" + std::to_string(i);
  }
  return "/nodes";
}

// The position of channel Channel in a node's "channels" list (by key, else by place).
std::string ChannelPointer(const json &document, uint8_t node, size_t channel) {
  std::string np = NodePointer(document, node);
  // NodePointer answers the bare list when no entry matches, and there is then no node to look for
  // channels in.
  if (np == "/nodes") return np;
  const json &channels = document.at(json::json_pointer(np)).at("channels");
  for (size_t i = 0; i < channels.size(); i++) {
    if (IndexKey(channels[i], "channel") == long(channel)) return np + "/channels/" + std::to_string(i);
  }
  // No entry names this channel, so its index stands for its place: channel 2 of the second listed
  // node gives "/nodes/1/channels/2".
  return np + "/channels/" + std::to_string(channel);
}

// Reads "three" and "3" alike; other text gives 99, which no socket or DIMM count here reaches.
unsigned CountWord(const std::string &word) {
  static const char *const kWords[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight"};
  for (unsigned i = 0; i < 9; i++) {
    if (word == kWords[i]) return i;
  }
  return word.size() == 1 && std::isdigit(uint8_t(word[0])) ? unsigned(word[0] - '0') : 99;
}

// Claims of the description that the machine can confirm: the socket count, the DIMMs per
// channel, the nodes listed in "(nodes 0, 2, 4, 6)", DDR4 and the end of memory below 4 GB.
void LintDescription(const PlatformModel &platform, std::vector<LintWarning> &out) {
  std::string text = platform.description;
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return char(std::tolower(uint8_t(c))); });
  std::set<unsigned> sockets, nodes;
  unsigned dimmsPerChannel = 0;
  bool ddr4 = false;
  for (const NodeModel &n : platform.nodes) {
    if (!n.enabled) continue;
    sockets.insert(SocketOf(n.node));
    nodes.insert(n.node);
    ddr4 = ddr4 || n.dramType == DRAM_TYPE_DDR4;
    for (const ChannelModel &c : n.channels) {
      unsigned present = 0;
      for (const DimmModel &d : c.dimms) present += d.present ? 1 : 0;
      if (c.enabled) dimmsPerChannel = std::max(dimmsPerChannel, present);
    }
  }
  auto stale = [&](const std::string &what) { out.push_back({"/description", "the description says " + what}); };
  std::smatch m;
  if (std::regex_search(text, m, std::regex(R"(\b(one|two|three|four|[1-4]) sockets?\b)")) &&
      CountWord(m[1]) != sockets.size()) {
    stale("\"" + m.str(0) + "\" but " + std::to_string(sockets.size()) + " socket(s) have enabled nodes");
  }
  if (std::regex_search(text, m, std::regex(R"(\b(one|two|three|[1-3]) [a-z0-9 -]*dimms? per channel)")) &&
      CountWord(m[1]) != dimmsPerChannel) {
    stale("\"" + m.str(0) + "\" but channels hold at most " + std::to_string(dimmsPerChannel));
  }
  if (std::regex_search(text, m, std::regex(R"(\(nodes? ([0-7](?:(?:, | and |,)[0-7])*)\))"))) {
    std::set<unsigned> said;
    std::string list = m[1];
    for (char c : list) {
      if (std::isdigit(uint8_t(c))) said.insert(unsigned(c - '0'));
    }
    if (said != nodes) stale("\"" + m.str(0) + "\" but the enabled nodes differ");
  }
  std::string claims = std::regex_replace(text, std::regex(R"((non-|not )ddr4)"), "");
  if (claims.find("ddr4") != std::string::npos && !ddr4) {
    stale("DDR4 but no enabled node is DDR4");
  }
  if (std::regex_search(text, m, std::regex(R"(below 4 gb ends at ([0-9]+) gb)"))) {
    uint64_t said = std::stoull(m[1].str()) << 30;
    if (said != platform.layout.lowMemoryTop) stale("\"" + m.str(0) + "\" but layout/lowMemoryTop says otherwise");
  }
}

// A hold on a rank the platform does not have is never reached: no error overflows it.
void LintOverflowHolds(const PlatformModel &platform, std::vector<LintWarning> &out) {
  for (size_t i = 0; i < platform.errors.overflowHolds.size(); i++) {
    const OverflowHoldModel &hold = platform.errors.overflowHolds[i];
    const NodeModel *node = platform.Node(hold.node);
    const bool present = node != nullptr && node->enabled && node->channels[hold.channel].enabled &&
                         (node->channels[hold.channel].rankPresentMask & (1u << hold.rank)) != 0;
    if (present) continue;
    out.push_back({"/errors/overflowHolds/" + std::to_string(i),
                   "node " + std::to_string(hold.node) + " channel " + std::to_string(hold.channel) + " logical rank " +
                       std::to_string(hold.rank) + " is not present; the hold is never reached"});
  }
}

}  // namespace

std::vector<LintWarning> LintPlatform(const json &document, const PlatformModel &model) {
  std::vector<LintWarning> out;
  for (const NodeModel &n : model.nodes) {
    std::string np = NodePointer(document, n.node);
    if (n.controllerMode != 1 && n.controllerMode != CONTROLLER_MODE_SPLIT) {
      out.push_back(
          {np + "/controllerMode", "controllerMode " + std::to_string(n.controllerMode) +
                                       " is neither 1 (single) nor 2 (split); the driver reads it as single"});
    }
    if (*DramTypeName(n.dramType) == '\0') {
      out.push_back(
          {np + "/dramType", "dramType " + std::to_string(n.dramType) +
                                 " has no name (DDR3 11, DDR4 12, DDR5 18); the driver reads it as not DDR4"});
    }
    for (size_t c = 0; c < RAS_CHANNELS_PER_NODE; c++) {
      LintChannel(n.channels[c], ChannelPointer(document, n.node, c), out);
    }
  }
  LintDescription(model, out);
  LintOverflowHolds(model, out);
  // Memory the layout leaves without addresses (the decoders cannot reach it).
  try {
    AddressMap map = BuildAddressMap(model);
    for (auto &[key, plan] : map.channels) {
      std::string where = ChannelPointer(document, key.first, key.second);
      for (const std::string &why : plan.unmapped) out.push_back({where, "unmapped: " + why});
      if (plan.used < plan.capacity) {
        out.push_back({"/layout", "node " + std::to_string(key.first) + " channel " + std::to_string(key.second) +
                                      ": " + std::to_string((plan.capacity - plan.used) >> 20) +
                                      " MB of its memory is in no region"});
      }
    }
  } catch (const PlatformFileError &) {
    // The loader already refused such a layout; nothing to add.
  }
  return out;
}

}  // namespace orvik::emu
