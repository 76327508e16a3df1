// The patrol: which rank each engine finished at each SMI of a full walk, by pass.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "tools/report/Html.h"
#include "tools/report/Sections.h"

namespace orvik::tool::report {

namespace {

constexpr unsigned kLeft = 210, kTop = 30, kRowHeight = 18;

using RowKey = std::tuple<uint8_t, uint8_t, uint8_t>;  // node, channel, engine rank

// DIMM x 4 + rank-in-DIMM of every present rank of every enabled channel of the walking nodes,
// so ranks the walk never reaches get a row too.
std::set<RowKey> Rows(const ReportData &Data) {
  std::set<RowKey> Keys;
  std::set<uint8_t> Walking;
  for (const PatrolVisit &Visit : Data.patrol.visits) Walking.insert(Visit.node), Keys.insert({Visit.node, Visit.channel, Visit.engineRank});
  for (const RankState &Rank : Data.ranksAfter) {
    if (Walking.count(Rank.node)) Keys.insert({Rank.node, Rank.channel, uint8_t(Rank.dimm * 4 + Rank.rankInDimm)});
  }
  return Keys;
}

std::set<RowKey> PresentRanks(const ReportData &Data) {
  std::set<RowKey> Keys;
  for (const RankState &Rank : Data.ranksAfter) Keys.insert({Rank.node, Rank.channel, uint8_t(Rank.dimm * 4 + Rank.rankInDimm)});
  return Keys;
}

std::string RowLabel(const RowKey &Key) {
  auto [Node, Channel, Rank] = Key;
  return "node " + std::to_string(Node) + " ch " + std::to_string(Channel) + " rank " + std::to_string(Rank) + " (D" +
         std::to_string(Rank / 4) + " R" + std::to_string(Rank % 4) + ")";
}

// "node 0 channel 0: ranks 0, 1, 5; never 4"
std::vector<std::string> Summary(const std::set<RowKey> &Keys, const std::set<RowKey> &Visited, const std::set<RowKey> &Present) {
  std::map<std::pair<uint8_t, uint8_t>, std::pair<std::string, std::string>> Lines;
  for (const RowKey &Key : Keys) {
    auto [Node, Channel, Rank] = Key;
    auto &[Seen, Never] = Lines[{Node, Channel}];
    std::string &List = Visited.count(Key) ? Seen : Never;
    List += (List.empty() ? "" : ", ") + std::to_string(Rank) + (Present.count(Key) ? "" : " (no such rank)");
  }
  std::vector<std::string> Out;
  for (auto &[Place, Lists] : Lines) {
    Out.push_back("node " + std::to_string(Place.first) + " channel " + std::to_string(Place.second) + ": visited ranks " +
                  (Lists.first.empty() ? "none" : Lists.first) + (Lists.second.empty() ? "" : "; never " + Lists.second));
  }
  return Out;
}

}  // namespace

void WritePatrolSection(const ReportData &Data, std::ostream &Out) {
  const PatrolWalk &Walk = Data.patrol;
  Out << "<section id='patrol'><h2>Patrol</h2>\n";
  if (Walk.visits.empty()) {
    Out << "<p>No patrol to draw: " << Esc(Walk.note) << ".</p></section>\n";
    return;
  }
  const std::set<RowKey> Keys = Rows(Data);
  std::set<RowKey> Visited;
  for (const PatrolVisit &Visit : Walk.visits) Visited.insert({Visit.node, Visit.channel, Visit.engineRank});
  const unsigned Smis = unsigned(Walk.smiTimeUs.size());
  const unsigned CellWidth = std::clamp(900u / std::max(1u, Smis), 10u, 40u);
  Out << "<p>" << (Walk.complete ? "A full walk: " : "A partial walk (" + Esc(Walk.note) + "): ") << Smis
      << " engine-done SMIs, from " << Walk.smiTimeUs.front() << " us to " << Walk.smiTimeUs.back()
      << " us of virtual time. A cell is a rank the engine finished at that SMI; its letter and fill give the pass it was "
         "walked under. Ranks are DIMM x 4 + rank-in-DIMM, as the engine numbers them.</p>\n<ul class='summary'>";
  for (const std::string &Line : Summary(Keys, Visited, PresentRanks(Data))) Out << "<li>" << Esc(Line) << "</li>";
  Out << "</ul>\n<p class='keys'>";
  for (char Pass : {'A', 'B', 'C', '-'}) Out << Swatch(PassFill(Pass), std::string(1, Pass) + ": " + PassName(Pass));
  Out << "</p>\n<div class='scroll'><svg class='patrol' width='" << kLeft + Smis * CellWidth + 10 << "' height='"
      << kTop + Keys.size() * kRowHeight + 10 << "' role='img' aria-label='patrol grid'>";
  std::map<RowKey, unsigned> RowOf;
  unsigned Row = 0;
  for (const RowKey &Key : Keys) {
    const unsigned Y = kTop + Row * kRowHeight;
    Out << "<rect x='" << kLeft << "' y='" << Y << "' width='" << Smis * CellWidth << "' height='" << kRowHeight
        << "' class='" << (Row % 2 ? "odd" : "even") << (Visited.count(Key) ? "" : " never") << "'/><text x='" << kLeft - 6
        << "' y='" << Y + 13 << "' class='row'>" << Esc(RowLabel(Key)) << (Visited.count(Key) ? "" : " never") << "</text>";
    RowOf[Key] = Row++;
  }
  for (unsigned Smi = 1; Smi <= Smis; Smi++) {
    if (Smis <= 40 || Smi % 10 == 0 || Smi == 1) {
      Out << "<text x='" << kLeft + (Smi - 1) * CellWidth + CellWidth / 2 << "' y='" << kTop - 8 << "' class='cell'>" << Smi << "</text>";
    }
  }
  for (const PatrolVisit &Visit : Walk.visits) {
    const unsigned X = kLeft + (Visit.smi - 1) * CellWidth, Y = kTop + RowOf[{Visit.node, Visit.channel, Visit.engineRank}] * kRowHeight;
    Out << "<g class='visit' data-pass='" << Visit.pass << "'><title>SMI " << Visit.smi << " at "
        << Walk.smiTimeUs[Visit.smi - 1] << " us: " << Esc(RowLabel({Visit.node, Visit.channel, Visit.engineRank})) << ", "
        << Esc(PassName(Visit.pass)) << "</title><rect x='" << X + 1 << "' y='" << Y + 1 << "' width='" << CellWidth - 2
        << "' height='" << kRowHeight - 2 << "' fill='" << PassFill(Visit.pass) << "' stroke='#222'/><text x='"
        << X + CellWidth / 2 << "' y='" << Y + 13 << "' class='cell'>" << Visit.pass << "</text></g>";
  }
  Out << "<text x='" << kLeft << "' y='12' class='tick'>SMI</text></svg></div></section>\n";
}

}  // namespace orvik::tool::report
