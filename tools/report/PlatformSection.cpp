// The platform in words: sockets, controllers, channels, DIMMs and their labels, DRAM type.
#include <set>

#include "tools/report/Html.h"
#include "tools/report/Sections.h"

namespace orvik::tool::report {

namespace {

// Describes the platform from its model: a sentence of totals, then a table with a row per node.
// The totals count enabled nodes, their enabled channels and the DIMMs present in those, while the
// table also lists disabled nodes and marks them. Flags, Geometry and ChannelDimms build the cell
// texts, and ChannelDimms returns finished HTML that the caller writes as it stands. Plural uses
// the singular for a count of exactly one, so zero reads as "0 sockets".
std::string Plural(size_t count, const std::string &one, const std::string &many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Flags(const emu::NodeModel &node) {
  std::string text = std::string("device tagging ") +
                     ((node.rasEnableFlags & RAS_ENABLE_DEVICE_TAGGING) ? "on" : "off") + ", lockstep " +
                     ((node.rasModeFlags & RAS_MODE_LOCKSTEP) ? "on" : "off");
  // The maintenance service bit is reported for node 0 alone; the text of other nodes ends after
  // lockstep.
  if (node.node == 0) {
    text += std::string(", maintenance service ") + ((node.rasEnableFlags & RAS_ENABLE_ENGINE_SERVICE) ? "on" : "off");
  }
  return text;
}

// This text is also the grouping key in ChannelDimms, so a field added here splits DIMMs that
// differ in it. Two wide-device ranks with 17 row and 10 column bits give "2R x4, 17/10 row/column
// bits".
std::string Geometry(const emu::DimmModel &dimm) {
  return std::to_string(dimm.ranks) + "R " + (dimm.wideDeviceRanks ? "x4" : "x8") + ", " +
         std::to_string(dimm.rowBits) + "/" + std::to_string(dimm.columnBits) + " row/column bits";
}

// "S0 CH0 D0, S0 CH0 D1: 2R x4, 17/10 row/column bits", DIMMs of one geometry named together.
std::string ChannelDimms(const emu::PlatformModel &model, const emu::NodeModel &node, uint8_t channel) {
  std::vector<std::pair<std::string, std::string>> groups;  // geometry, labels
  for (uint8_t slot = 0; slot < RAS_DIMMS_PER_CHANNEL; slot++) {
    const emu::DimmModel &dimm = node.channels[channel].dimms[slot];
    if (!dimm.present) continue;
    // The label is escaped here, inside its own tags. Escaping the finished text again would show
    // the tags on the page.
    const std::string label = "<b>" + Esc(DimmLabel(model, node.node, channel, slot)) + "</b>";
    // A DIMM is compared with the latest group only, which keeps the slot order. Geometries X, X,
    // Y make two groups; X, Y, X make three. An empty slot between two equal DIMMs does not
    // separate them.
    if (!groups.empty() && groups.back().first == Geometry(dimm)) groups.back().second += ", " + label;
    else groups.push_back({Geometry(dimm), label});
  }
  std::string text;
  for (const auto &[shape, labels] : groups) text += (text.empty() ? "" : "; ") + labels + ": " + shape;
  return text.empty() ? "no DIMM" : text;
}

}  // namespace

void WritePlatformSection(const ReportData &data, std::ostream &out) {
  const emu::PlatformModel &model = data.model;
  std::set<unsigned> sockets, dramTypes;
  size_t controllers = 0, channels = 0, dimms = 0;
  for (const emu::NodeModel &node : model.nodes) {
    if (!node.enabled) continue;
    sockets.insert(emu::SocketOf(node.node));
    dramTypes.insert(node.dramType);
    controllers++;
    for (const emu::ChannelModel &channel : node.channels) {
      if (!channel.enabled) continue;
      channels++;
      for (const emu::DimmModel &dimm : channel.dimms) dimms += dimm.present ? 1 : 0;
    }
  }
  std::string types;
  for (unsigned type : dramTypes) types += (types.empty() ? "" : ", ") + std::string(DramName(uint16_t(type)));
  out << "<section id='platform'><h2>The platform</h2>\n";
  out << "<p class='lead'><b>" << Esc(model.name) << "</b>"
      << (model.description.empty() ? "" : ": " + Esc(model.description)) << "</p>\n";
  out << "<p>" << Plural(sockets.size(), "socket", "sockets") << " with "
      << Plural(controllers, "enabled memory controller", "enabled memory controllers") << ", "
      << Plural(channels, "enabled channel", "enabled channels") << " and " << Plural(dimms, "DIMM", "DIMMs")
      << "; DRAM " << (types.empty() ? "none" : types) << "; " << Plural(model.processors, "processor", "processors")
      << ".</p>\n";
  out << "<table class='facts'><thead><tr><th>node</th><th>place</th><th>DRAM</th><th>RAS</th><th>channels and DIMMs</th></tr></thead><tbody>\n";
  for (const emu::NodeModel &node : model.nodes) {
    out << "<tr><td>" << unsigned(node.node) << "</td><td>" << Esc(NodePlace(model, node.node))
        << (node.enabled ? "" : " (disabled)") << "</td><td>" << DramName(node.dramType) << "</td><td>"
        << Esc(Flags(node)) << "</td><td>";
    for (uint8_t c = 0; c < RAS_CHANNELS_PER_NODE; c++) {
      const emu::ChannelModel &channel = node.channels[c];
      if (!channel.enabled) continue;
      out << "<div>channel " << unsigned(c) << ": " << ChannelDimms(model, node, c) << "</div>";
    }
    out << "</td></tr>\n";
  }
  out << "</tbody></table></section>\n";
}

}  // namespace orvik::tool::report
