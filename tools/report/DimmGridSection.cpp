// The DIMM grid: socket x channel x slot, each rank present or absent, its tag and overflow
// after the run.
#include <set>

#include "tools/report/Html.h"
#include "tools/report/Sections.h"

namespace orvik::tool::report {

namespace {

const RankState *FindRank(const ReportData &Data, uint8_t Node, uint8_t Channel, uint8_t Dimm, uint8_t Rank) {
  for (const RankState &State : Data.ranksAfter) {
    if (State.node == Node && State.channel == Channel && State.dimm == Dimm && State.rankInDimm == Rank) return &State;
  }
  return nullptr;
}

void WriteRank(const RankState *State, uint8_t Rank, std::ostream &Out) {
  if (State == nullptr) {
    Out << "<li class='rank absent'>rank " << unsigned(Rank) << ": absent</li>";
    return;
  }
  const char *Kind = State->tagged ? (State->overflow ? "tag ovf" : "tag") : State->overflow ? "ovf" : "ok";
  Out << "<li class='rank " << Kind << "' data-logical='" << unsigned(State->logical) << "'>rank " << unsigned(Rank)
      << " <small>(logical " << unsigned(State->logical) << ")</small>: " << State->counter << "/" << State->threshold;
  if (State->overflow) Out << " <b>OVERFLOW</b>";
  if (State->tagged) Out << " <b>TAGGED</b> device " << unsigned(State->device);
  Out << "</li>";
}

void WriteSlot(const ReportData &Data, const emu::NodeModel &Node, uint8_t Channel, uint8_t Slot, std::ostream &Out) {
  const emu::ChannelModel &Info = Node.channels[Channel];
  const emu::DimmModel &Dimm = Info.dimms[Slot];
  const bool Present = Node.enabled && Info.enabled && Dimm.present;
  Out << "<td class='dimm" << (Present ? "" : " empty") << "' data-node='" << unsigned(Node.node) << "' data-channel='"
      << unsigned(Channel) << "' data-slot='" << unsigned(Slot) << "' data-present='" << (Present ? 1 : 0) << "'>";
  Out << "<div class='label'>" << Esc(DimmLabel(Data.model, Node.node, Channel, Slot)) << "</div>";
  if (!Present) {
    Out << "<div>" << (!Node.enabled ? "node disabled" : !Info.enabled ? "channel disabled" : "empty slot") << "</div></td>";
    return;
  }
  Out << "<div class='geo'>" << unsigned(Dimm.ranks) << "R " << (Dimm.wideDeviceRanks ? "x4" : "x8") << "</div><ul>";
  for (uint8_t Rank = 0; Rank < RAS_RANKS_PER_DIMM; Rank++) WriteRank(FindRank(Data, Node.node, Channel, Slot, Rank), Rank, Out);
  Out << "</ul></td>";
}

}  // namespace

void WriteDimmGridSection(const ReportData &Data, std::ostream &Out) {
  const emu::PlatformModel &Model = Data.model;
  size_t Tagged = 0, Overflowing = 0;
  for (const RankState &State : Data.ranksAfter) Tagged += State.tagged, Overflowing += State.overflow;
  Out << "<section id='dimms'><h2>DIMMs and ranks after the run</h2>\n<p>Each cell is one DIMM slot; each line one rank: "
         "errors counted / threshold, <b>OVERFLOW</b> when its overflow bit is set, <b>TAGGED</b> with the device position "
         "when its device tag is enabled. "
      << Tagged << " rank" << (Tagged == 1 ? "" : "s") << " tagged, " << Overflowing << " overflowing.</p>\n";
  Out << "<p class='keys'><span class='key'><span class='rank ok'>ok</span></span> <span class='key'><span class='rank ovf'>"
         "overflow</span></span> <span class='key'><span class='rank tag'>tagged</span></span> <span class='key'>"
         "<span class='rank absent'>absent</span></span></p>\n";
  std::set<unsigned> Sockets;
  for (const emu::NodeModel &Node : Model.nodes) Sockets.insert(Node.node >> 1);
  for (unsigned Socket : Sockets) {
    Out << "<table class='grid' data-socket='" << Socket << "'><caption>socket " << Socket << "</caption><thead><tr><th>channel</th>";
    for (unsigned Slot = 0; Slot < RAS_DIMMS_PER_CHANNEL; Slot++) Out << "<th>slot " << Slot << "</th>";
    Out << "</tr></thead><tbody>\n";
    for (const emu::NodeModel &Node : Model.nodes) {
      if ((Node.node >> 1) != Socket) continue;
      for (uint8_t Channel = 0; Channel < RAS_CHANNELS_PER_NODE; Channel++) {
        Out << "<tr><th>node " << unsigned(Node.node) << " channel " << unsigned(Channel) << "</th>";
        for (uint8_t Slot = 0; Slot < RAS_DIMMS_PER_CHANNEL; Slot++) WriteSlot(Data, Node, Channel, Slot, Out);
        Out << "</tr>\n";
      }
    }
    Out << "</tbody></table>\n";
  }
  Out << "</section>\n";
}

}  // namespace orvik::tool::report
