// The platform in words: sockets, controllers, channels, DIMMs and their labels, DRAM type.
#include <set>

#include "tools/report/Html.h"
#include "tools/report/Sections.h"

namespace orvik::tool::report {

namespace {

std::string Plural(size_t Count, const std::string &One, const std::string &Many) {
  return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

std::string Flags(const emu::NodeModel &Node) {
  std::string Text = std::string("device tagging ") + ((Node.rasEnableFlags & RAS_ENABLE_DEVICE_TAGGING) ? "on" : "off") +
                     ", lockstep " + ((Node.rasModeFlags & RAS_MODE_LOCKSTEP) ? "on" : "off");
  if (Node.node == 0) {
    Text += std::string(", maintenance service ") + ((Node.rasEnableFlags & RAS_ENABLE_ENGINE_SERVICE) ? "on" : "off");
  }
  return Text;
}

std::string Geometry(const emu::DimmModel &Dimm) {
  return std::to_string(Dimm.ranks) + "R " + (Dimm.wideDeviceRanks ? "x4" : "x8") + ", " + std::to_string(Dimm.rowBits) + "/" +
         std::to_string(Dimm.columnBits) + " row/column bits";
}

// "S0 CH0 D0, S0 CH0 D1: 2R x4, 17/10 row/column bits", DIMMs of one geometry named together.
std::string ChannelDimms(const emu::PlatformModel &Model, const emu::NodeModel &Node, uint8_t Channel) {
  std::vector<std::pair<std::string, std::string>> Groups;  // geometry, labels
  for (uint8_t Slot = 0; Slot < RAS_DIMMS_PER_CHANNEL; Slot++) {
    const emu::DimmModel &Dimm = Node.channels[Channel].dimms[Slot];
    if (!Dimm.present) continue;
    const std::string Label = "<b>" + Esc(DimmLabel(Model, Node.node, Channel, Slot)) + "</b>";
    if (!Groups.empty() && Groups.back().first == Geometry(Dimm)) Groups.back().second += ", " + Label;
    else Groups.push_back({Geometry(Dimm), Label});
  }
  std::string Text;
  for (const auto &[Shape, Labels] : Groups) Text += (Text.empty() ? "" : "; ") + Labels + ": " + Shape;
  return Text.empty() ? "no DIMM" : Text;
}

}  // namespace

void WritePlatformSection(const ReportData &Data, std::ostream &Out) {
  const emu::PlatformModel &Model = Data.model;
  std::set<unsigned> Sockets, DramTypes;
  size_t Controllers = 0, Channels = 0, Dimms = 0;
  for (const emu::NodeModel &Node : Model.nodes) {
    if (!Node.enabled) continue;
    Sockets.insert(Node.node >> 1);
    DramTypes.insert(Node.dramType);
    Controllers++;
    for (const emu::ChannelModel &Channel : Node.channels) {
      if (!Channel.enabled) continue;
      Channels++;
      for (const emu::DimmModel &Dimm : Channel.dimms) Dimms += Dimm.present ? 1 : 0;
    }
  }
  std::string Types;
  for (unsigned Type : DramTypes) Types += (Types.empty() ? "" : ", ") + std::string(DramName(uint16_t(Type)));
  Out << "<section id='platform'><h2>The platform</h2>\n";
  Out << "<p class='lead'><b>" << Esc(Model.name) << "</b>" << (Model.description.empty() ? "" : ": " + Esc(Model.description))
      << "</p>\n";
  Out << "<p>" << Plural(Sockets.size(), "socket", "sockets") << " with " << Plural(Controllers, "enabled memory controller", "enabled memory controllers")
      << ", " << Plural(Channels, "enabled channel", "enabled channels") << " and " << Plural(Dimms, "DIMM", "DIMMs")
      << "; DRAM " << (Types.empty() ? "none" : Types) << "; " << Plural(Model.processors, "processor", "processors") << ".</p>\n";
  Out << "<table class='facts'><thead><tr><th>node</th><th>place</th><th>DRAM</th><th>RAS</th><th>channels and DIMMs</th></tr></thead><tbody>\n";
  for (const emu::NodeModel &Node : Model.nodes) {
    Out << "<tr><td>" << unsigned(Node.node) << "</td><td>" << Esc(NodePlace(Model, Node.node))
        << (Node.enabled ? "" : " (disabled)") << "</td><td>" << DramName(Node.dramType) << "</td><td>" << Esc(Flags(Node))
        << "</td><td>";
    for (uint8_t C = 0; C < RAS_CHANNELS_PER_NODE; C++) {
      const emu::ChannelModel &Channel = Node.channels[C];
      if (!Channel.enabled) continue;
      Out << "<div>channel " << unsigned(C) << ": " << ChannelDimms(Model, Node, C) << "</div>";
    }
    Out << "</td></tr>\n";
  }
  Out << "</tbody></table></section>\n";
}

}  // namespace orvik::tool::report
