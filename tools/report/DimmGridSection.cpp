// The DIMM grid: socket x channel x slot, each rank present or absent, its tag and overflow
// after the run.
#include <set>

#include "tools/report/Html.h"
#include "tools/report/Sections.h"

namespace orvik::tool::report {

namespace {

// Looks the rank up by its physical place, not its logical number. The pointer leads into
// data.ranksAfter and is null when no record was collected, as for an absent rank or a disabled
// channel.
const RankState *FindRank(const ReportData &data, uint8_t node, uint8_t channel, uint8_t dimm, uint8_t rank) {
  for (const RankState &state : data.ranksAfter) {
    if (state.node == node && state.channel == channel && state.dimm == dimm && state.rankInDimm == rank) return &state;
  }
  return nullptr;
}

void WriteRank(const RankState *state, uint8_t rank, std::ostream &out) {
  // Nothing but the position is known here, so this must return before any field of state is read.
  if (state == nullptr) {
    out << "<li class='rank absent'>rank " << unsigned(rank) << ": absent</li>";
    return;
  }
  // A rank both overflowed and tagged has a fill of its own, not two half fills side by side.
  const char *kind = state->tagged ? (state->overflow ? "both" : "tag") : state->overflow ? "ovf" : "ok";
  // The casts to unsigned matter: a stream writes a uint8_t as a character, so rank 1 would come
  // out as a control character instead of a digit.
  out << "<li class='rank " << kind << "' data-logical='" << unsigned(state->logical) << "'>rank " << unsigned(rank)
      << " <small>(logical " << unsigned(state->logical) << ")</small>: " << state->counter << "/" << state->threshold;
  if (state->overflow) out << " <b>OVERFLOW</b>";
  if (state->tagged) out << " <b>TAGGED</b> device " << unsigned(state->device);
  out << "</li>";
}

void WriteSlot(const ReportData &data, const emu::NodeModel &node, uint8_t channel, uint8_t slot, std::ostream &out) {
  const emu::ChannelModel &info = node.channels[channel];
  const emu::DimmModel &dimm = info.dimms[slot];
  // A DIMM counts as present only if its node and channel are enabled too, since CollectRanks
  // skips disabled ones and there would be no rank states to show.
  const bool present = node.enabled && info.enabled && dimm.present;
  out << "<td class='dimm" << (present ? "" : " empty") << "' data-node='" << unsigned(node.node) << "' data-channel='"
      << unsigned(channel) << "' data-slot='" << unsigned(slot) << "' data-present='" << (present ? 1 : 0) << "'>";
  out << "<div class='label'>" << Esc(DimmLabel(data.model, node.node, channel, slot)) << "</div>";
  if (!present) {
    // The outermost reason wins: a slot on a disabled node says "node disabled" whether or not its
    // channel is enabled or a DIMM sits in it.
    out << "<div>"
        << (!node.enabled   ? "node disabled"
            : !info.enabled ? "channel disabled"
                            : "empty slot")
        << "</div></td>";
    return;
  }
  out << "<div class='geo'>" << unsigned(dimm.ranks) << "R " << (dimm.wideDeviceRanks ? "x4" : "x8") << "</div><ul>";
  // Runs over every rank position a DIMM can have, not just dimm.ranks, so positions without a
  // record are listed as absent and the cells keep the same number of lines.
  for (uint8_t rank = 0; rank < RAS_RANKS_PER_DIMM; rank++)
    WriteRank(FindRank(data, node.node, channel, slot, rank), rank, out);
  out << "</ul></td>";
}

}  // namespace

void WriteDimmGridSection(const ReportData &data, std::ostream &out) {
  const emu::PlatformModel &model = data.model;
  size_t tagged = 0, overflowing = 0;
  // Each flag adds 0 or 1. A rank both tagged and overflowing goes into both totals, so the two
  // may add up to more than the number of ranks concerned.
  for (const RankState &state : data.ranksAfter) tagged += state.tagged, overflowing += state.overflow;
  out << "<section id='dimms'><h2>DIMMs and ranks after the run</h2>\n<p>Each cell is one DIMM slot; each line one rank: "
         "errors counted / threshold, <b>OVERFLOW</b> when its overflow bit is set, <b>TAGGED</b> with the device position "
         "when its device tag is enabled. "
      << tagged << " rank" << (tagged == 1 ? "" : "s") << " tagged, " << overflowing << " overflowing.</p>\n";
  out << "<p class='keys'><span class='key'><span class='rank ok'>ok</span></span> <span class='key'><span class='rank ovf'>"
         "overflow</span></span> <span class='key'><span class='rank tag'>tagged</span></span> <span class='key'>"
         "<span class='rank both'>overflow and tagged</span></span> <span class='key'><span class='rank absent'>absent</span>"
         "</span></p>\n";
  // Several nodes may share a socket; the set keeps each socket once, in ascending order, so each
  // gets a single table.
  std::set<unsigned> sockets;
  for (const emu::NodeModel &node : model.nodes) sockets.insert(emu::SocketOf(node.node));
  for (unsigned socket : sockets) {
    out << "<table class='grid' data-socket='" << socket << "'><caption>socket " << socket
        << "</caption><thead><tr><th>channel</th>";
    for (unsigned slot = 0; slot < RAS_DIMMS_PER_CHANNEL; slot++) out << "<th>slot " << slot << "</th>";
    out << "</tr></thead><tbody>\n";
    for (const emu::NodeModel &node : model.nodes) {
      // Nodes are filtered by socket but not by whether they are enabled: a disabled node keeps
      // its rows, and its cells give the reason they are empty.
      if (emu::SocketOf(node.node) != socket) continue;
      for (uint8_t channel = 0; channel < RAS_CHANNELS_PER_NODE; channel++) {
        out << "<tr><th>node " << unsigned(node.node) << " channel " << unsigned(channel) << "</th>";
        for (uint8_t slot = 0; slot < RAS_DIMMS_PER_CHANNEL; slot++) WriteSlot(data, node, channel, slot, out);
        out << "</tr>\n";
      }
    }
    out << "</tbody></table>\n";
  }
  out << "</section>\n";
}

}  // namespace orvik::tool::report
