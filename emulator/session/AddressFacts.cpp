#include "emulator/session/AddressFacts.h"

#include <algorithm>

#include "emulator/host/HexFormat.h"
#include "emulator/model/AddressMap.h"

namespace orvik::session {

namespace {

const std::string kNone;

std::string Range(const std::vector<unsigned> &values) {
  if (values.empty()) return "none";
  std::string text;
  for (size_t i = 0; i < values.size(); i++) {
    // Runs of consecutive values as a..b.
    size_t j = i;
    while (j + 1 < values.size() && values[j + 1] == values[j] + 1) j++;
    if (!text.empty()) text += ", ";
    text += std::to_string(values[i]);
    if (j > i) text += ".." + std::to_string(values[j]);
    i = j;
  }
  return text;
}

}  // namespace

AddressFacts::AddressFacts(const emu::PlatformModel &model) : model_(model) {
  emu::AddressMap map = emu::BuildAddressMap(model);
  lowMemoryTop_ = map.lowMemoryTop;
  top_ = map.top;
  for (const emu::RangePlan &r : map.ranges) memory_.push_back({r.base, r.end});
  std::sort(memory_.begin(), memory_.end(), [](const MemoryRange &a, const MemoryRange &b) { return a.base < b.base; });
  inHole_ = "in the hole below 4 GB (" + emu::HexString(lowMemoryTop_, 1) + " to 0xFFFFFFFF): not memory";
  pastTop_ = "past the top of memory (" + emu::HexString(top_, 1) + "): not memory";
  outsideRanges_ = "outside every memory range of the address map: not memory";
  for (const emu::NodeModel &n : model.nodes) {
    for (size_t c = 0; c < RAS_CHANNELS_PER_NODE; c++) {
      for (size_t d = 0; d < RAS_DIMMS_PER_CHANNEL; d++) labels_[n.node][c][d] = n.channels[c].dimms[d].label;
    }
  }
}

const std::string &AddressFacts::NotMemory(uint64_t address) const {
  for (const MemoryRange &r : memory_) {
    if (address < r.base) break;
    if (address < r.end) return kNone;
  }
  if (address >= top_) return pastTop_;
  if (address >= lowMemoryTop_ && address < (1ull << 32)) return inHole_;
  return outsideRanges_;
}

const std::string &AddressFacts::Label(const DimmLocation &w) const {
  if (w.socket >= RAS_MAX_NODES / 2 || w.mc > 1 || w.channel >= RAS_CHANNELS_PER_NODE ||
      w.dimm >= RAS_DIMMS_PER_CHANNEL) {
    return kNone;
  }
  return labels_[emu::NodeOf(w.socket, w.mc)][w.channel][w.dimm];
}

bool AddressFacts::Has(const DimmLocation &w) const {
  if (w.socket >= RAS_MAX_NODES / 2 || w.mc > 1 || w.channel >= RAS_CHANNELS_PER_NODE ||
      w.dimm >= RAS_DIMMS_PER_CHANNEL) {
    return false;
  }
  const emu::NodeModel *node = model_.Node(emu::NodeOf(w.socket, w.mc));
  if (node == nullptr || !node->enabled || !node->channels[w.channel].enabled) return false;
  const emu::DimmModel &dimm = node->channels[w.channel].dimms[w.dimm];
  return dimm.present && w.rank < dimm.ranks && (uint64_t(w.row) >> dimm.rowBits) == 0 &&
         (uint64_t(w.column) >> (dimm.columnBits + (dimm.columnBits >= 10 ? 1 : 0))) == 0;
}

std::string AddressFacts::LocationProblem(const DimmLocation &w) const {
  if (Has(w)) return "";  // a stream's records: no text to build
  std::vector<unsigned> sockets, controllers, channels, dimms, ranks;
  for (const emu::NodeModel &n : model_.nodes) {
    if (n.enabled && (sockets.empty() || sockets.back() != n.node / 2u)) sockets.push_back(n.node / 2u);
  }
  const std::string socketText = "socket " + std::to_string(w.socket);
  if (std::find(sockets.begin(), sockets.end(), w.socket) == sockets.end())
    return socketText + " is not on this platform; sockets: " + Range(sockets);
  for (unsigned mc = 0; mc < 2; mc++) {
    const emu::NodeModel *n = model_.Node(emu::NodeOf(w.socket, mc));
    if (n != nullptr && n->enabled) controllers.push_back(mc);
  }
  const std::string mcText = socketText + " mc " + std::to_string(w.mc);
  if (std::find(controllers.begin(), controllers.end(), w.mc) == controllers.end())
    return "mc " + std::to_string(w.mc) + " is not on " + socketText + "; controllers: " + Range(controllers);
  const emu::NodeModel &node = *model_.Node(emu::NodeOf(w.socket, w.mc));
  for (unsigned c = 0; c < node.channels.size(); c++) {
    if (node.channels[c].enabled) channels.push_back(c);
  }
  if (std::find(channels.begin(), channels.end(), w.channel) == channels.end())
    return "channel " + std::to_string(w.channel) + " is not enabled on " + mcText + "; channels: " + Range(channels);
  const emu::ChannelModel &channel = node.channels[w.channel];
  const std::string channelText = mcText + " channel " + std::to_string(w.channel);
  for (unsigned d = 0; d < channel.dimms.size(); d++) {
    if (channel.dimms[d].present) dimms.push_back(d);
  }
  if (std::find(dimms.begin(), dimms.end(), w.dimm) == dimms.end())
    return "dimm " + std::to_string(w.dimm) + " is not present on " + channelText + "; DIMMs: " + Range(dimms);
  const emu::DimmModel &dimm = channel.dimms[w.dimm];
  const std::string dimmText = channelText + " dimm " + std::to_string(w.dimm);
  if (w.rank >= dimm.ranks) {
    for (unsigned r = 0; r < dimm.ranks; r++) ranks.push_back(r);
    return "rank " + std::to_string(w.rank) + " is not on " + dimmText + "; ranks: " + Range(ranks);
  }
  const uint64_t rows = 1ull << dimm.rowBits;
  // Column bit 10 carries the page mode, so the columns above it sit one bit higher.
  const uint64_t columns = 1ull << (dimm.columnBits + (dimm.columnBits >= 10 ? 1 : 0));
  if (w.row >= rows)
    return "row " + emu::HexString(w.row, 1) + " is wider than " + dimmText + " (" + std::to_string(dimm.rowBits) +
           " row bits: 0x0.." + emu::HexString(rows - 1, 1) + ")";
  if (w.column >= columns)
    return "column " + emu::HexString(w.column, 1) + " is wider than " + dimmText + " (0x0.." +
           emu::HexString(columns - 1, 1) + ")";
  return "";
}

}  // namespace orvik::session
