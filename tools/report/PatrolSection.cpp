// The patrol: which rank each engine finished at each SMI of a full walk, by pass.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "tools/report/Html.h"
#include "tools/report/LabelRows.h"
#include "tools/report/Sections.h"

namespace orvik::tool::report {

namespace {

// The 30 units above the grid hold the "SMI" caption at y = 12 and the column numbers at y = 22.
constexpr unsigned kGridTop = 30, kRowHeight = 18;

using RowKey = std::tuple<uint8_t, uint8_t, uint8_t>;  // node, channel, engine rank

// DIMM x 4 + rank-in-DIMM of every present rank of every enabled channel of the walking nodes,
// so ranks the walk never reaches get a row too.
std::set<RowKey> Rows(const ReportData &data) {
  // The visits are read first because they decide which nodes are walking; only then can the
  // present ranks of those nodes be added. A visited rank gets a row even if no present rank
  // matches it, and the set removes repeats. DIMM 1, rank 2 becomes 1 * 4 + 2 = 6.
  std::set<RowKey> keys;
  std::set<uint8_t> walking;
  for (const PatrolVisit &visit : data.patrol.visits)
    walking.insert(visit.node), keys.insert({visit.node, visit.channel, visit.engineRank});
  for (const RankState &rank : data.ranksAfter) {
    if (walking.count(rank.node)) keys.insert({rank.node, rank.channel, uint8_t(rank.dimm * 4 + rank.rankInDimm)});
  }
  return keys;
}

// Covers every node, walking or not. That is harmless to the counts, because callers only ask
// whether a key from Rows is in it.
std::set<RowKey> PresentRanks(const ReportData &data) {
  std::set<RowKey> keys;
  for (const RankState &rank : data.ranksAfter)
    keys.insert({rank.node, rank.channel, uint8_t(rank.dimm * 4 + rank.rankInDimm)});
  return keys;
}

// Undoes the numbering used in Rows: rank 6 is shown as D1 R2.
std::string RowLabel(const RowKey &key) {
  auto [node, channel, rank] = key;
  return "node " + std::to_string(node) + " ch " + std::to_string(channel) + " rank " + std::to_string(rank) + " (D" +
         std::to_string(rank / 4) + " R" + std::to_string(rank % 4) + ")";
}

// "node 0 channel 0: visited ranks 0, 1, 5; not walked 4"; Missed names those left out.
std::vector<std::string> Summary(const std::set<RowKey> &keys, const std::set<RowKey> &visited,
                                 const std::set<RowKey> &present, const std::string &missed) {
  // Each node and channel maps to two texts, the visited ranks and the others. The keys arrive
  // sorted, so the ranks in both texts are in rising order.
  std::map<std::pair<uint8_t, uint8_t>, std::pair<std::string, std::string>> lines;
  for (const RowKey &key : keys) {
    auto [node, channel, rank] = key;
    auto &[seen, never] = lines[{node, channel}];
    std::string &list = visited.count(key) ? seen : never;
    // With keys from Rows, only a visited rank can lack a present one, since the unvisited keys
    // were taken from the present ranks.
    list += (list.empty() ? "" : ", ") + std::to_string(rank) + (present.count(key) ? "" : " (no such rank)");
  }
  std::vector<std::string> out;
  for (auto &[place, lists] : lines) {
    out.push_back("node " + std::to_string(place.first) + " channel " + std::to_string(place.second) +
                  ": visited ranks " + (lists.first.empty() ? "none" : lists.first) +
                  (lists.second.empty() ? "" : "; " + missed + " " + lists.second));
  }
  return out;
}

// The present ranks the walk left out, in words. A walk that came back to its start went the
// whole of the engine's rank order, so what it left out is left out by that order on this
// platform, not missed by chance.
std::string LeftOut(const PatrolWalk &walk, const std::set<RowKey> &keys, const std::set<RowKey> &visited,
                    const std::set<RowKey> &present) {
  std::string list;
  size_t count = 0;
  for (const RowKey &key : keys) {
    // A rank counts as left out only if it is present and unvisited. Nodes with no visit at all
    // have no keys, so their ranks are not mentioned here.
    if (visited.count(key) || !present.count(key)) continue;
    list += (list.empty() ? "" : ", ") + RowLabel(key);
    count++;
  }
  if (count == 0) return "The walk visited every present rank of the walking nodes.";
  const std::string ranks = std::to_string(count) + " present rank" + (count == 1 ? "" : "s");
  if (!walk.complete) return "The walk stopped before it reached " + ranks + ": " + list + ".";
  return "By design the engine never visits " + ranks + " on this platform: " + list +
         ". The walk came back to where it started, so these are passed over by the engine's rank order (and the "
         "channels' skip settings), not missed by a fault; they are drawn grey, not as failures.";
}
}  // namespace

void WritePatrolSection(const ReportData &data, std::ostream &out) {
  const PatrolWalk &walk = data.patrol;
  out << "<section id='patrol'><h2>Patrol</h2>\n";
  // Returning here protects the code below, which reads the first and last SMI time. A walk with
  // visits must therefore come with at least one time.
  if (walk.visits.empty()) {
    out << "<p>No patrol to draw: " << Esc(walk.note) << ".</p></section>\n";
    return;
  }
  const std::set<RowKey> keys = Rows(data);
  std::set<RowKey> visited;
  for (const PatrolVisit &visit : walk.visits) visited.insert({visit.node, visit.channel, visit.engineRank});
  const unsigned smis = unsigned(walk.smiTimeUs.size());
  // Room for the longest row label, so none is cut at the drawing's left edge.
  double labels = 0;
  // Measures exactly the text drawn later, suffix included. "node 0 ch 0 rank 4 (D1 R0) (not
  // walked)" has 39 characters: 39 * 7.26 + 2 is about 285, so the grid starts at 297.
  for (const RowKey &key : keys)
    labels = std::max(labels, TextWidth(RowLabel(key) + (visited.count(key) ? "" : " (not walked)")));
  const unsigned left = unsigned(labels) + 12;
  // Shares about 900 pixels among the SMIs within limits: 30 SMIs give 30 each, 12 are held at 40,
  // and 200 are held at 10, making a 2000 pixel grid that scrolls. The inner maximum avoids
  // dividing by zero.
  const unsigned cellWidth = std::clamp(900u / std::max(1u, smis), 10u, 40u);
  out << "<p>" << (walk.complete ? "A full walk: " : "A partial walk (" + Esc(walk.note) + "): ") << smis
      << " engine-done SMIs, from " << walk.smiTimeUs.front() << " us to " << walk.smiTimeUs.back()
      << " us of virtual time. A cell is a rank the engine finished at that SMI; its letter and fill give the pass it was "
         "walked under. Ranks are DIMM x 4 + rank-in-DIMM, as the engine numbers them.</p>\n<ul class='summary'>";
  const std::set<RowKey> present = PresentRanks(data);
  const std::string missed = walk.complete ? "not walked by design:" : "not reached:";
  for (const std::string &line : Summary(keys, visited, present, missed)) out << "<li>" << Esc(line) << "</li>";
  out << "</ul>\n<p class='left-out'>" << Esc(LeftOut(walk, keys, visited, present)) << "</p>\n<p class='keys'>";
  // The dash matches no named pass, so it takes the default fill and the "before any pass" text.
  for (char pass : {'A', 'B', 'C', '-'}) out << Swatch(PassFill(pass), std::string(1, pass) + ": " + PassName(pass));
  out << "</p>\n<div class='scroll'><svg class='patrol' width='" << left + smis * cellWidth + 10 << "' height='"
      << kGridTop + keys.size() * kRowHeight + 10 << "' role='img' aria-label='patrol grid'>";
  // Remembers the row drawn for each key so the visits below land on the same line. Rows follow
  // the set's order: node, then channel, then rank.
  std::map<RowKey, unsigned> rowOf;
  unsigned row = 0;
  for (const RowKey &key : keys) {
    const unsigned y = kGridTop + row * kRowHeight;
    out << "<rect x='" << left << "' y='" << y << "' width='" << smis * cellWidth << "' height='" << kRowHeight
        << "' class='" << (row % 2 ? "odd" : "even") << (visited.count(key) ? "" : " never") << "'/><text x='"
        << left - 6 << "' y='" << y + 13 << "' class='row'>" << Esc(RowLabel(key))
        << (visited.count(key) ? "" : " (not walked)") << "</text>";
    rowOf[key] = row++;
  }
  for (unsigned smi = 1; smi <= smis; smi++) {
    // Up to 40 SMIs every column is numbered; beyond that only 1 and the multiples of 10, as the
    // columns get too narrow for each number.
    if (smis <= 40 || smi % 10 == 0 || smi == 1) {
      out << "<text x='" << left + (smi - 1) * cellWidth + cellWidth / 2 << "' y='" << kGridTop - 8 << "' class='cell'>"
          << smi << "</text>";
    }
  }
  for (const PatrolVisit &visit : walk.visits) {
    // SMI numbers start at 1, and must not exceed the number of times, which they also index. With
    // left 297 and cells 30 wide, SMI 3 starts at 357. Rows includes every visited key, so this
    // lookup always finds its row; a key it lacked would be added silently as row 0.
    const unsigned x = left + (visit.smi - 1) * cellWidth,
                   y = kGridTop + rowOf[{visit.node, visit.channel, visit.engineRank}] * kRowHeight;
    // Visits of one SMI on different channels share a column. Each cell is inset by 1 on every
    // side, so the row's background shows as a gap between neighbours.
    out << "<g class='visit' data-pass='" << visit.pass << "'><title>SMI " << visit.smi << " at "
        << walk.smiTimeUs[visit.smi - 1] << " us: " << Esc(RowLabel({visit.node, visit.channel, visit.engineRank}))
        << ", " << Esc(PassName(visit.pass)) << "</title><rect x='" << x + 1 << "' y='" << y + 1 << "' width='"
        << cellWidth - 2 << "' height='" << kRowHeight - 2 << "' fill='" << PassFill(visit.pass)
        << "' stroke='#222'/><text x='" << x + cellWidth / 2 << "' y='" << y + 13 << "' class='cell'>" << visit.pass
        << "</text></g>";
  }
  out << "<text x='" << left << "' y='12' class='tick'>SMI</text></svg></div></section>\n";
}

}  // namespace orvik::tool::report
