// The interleave strip: the channel and node of each 64-byte line at the start of each range.
#include <set>

#include "tools/report/Html.h"
#include "tools/report/Sections.h"

namespace orvik::tool::report {

namespace {

constexpr unsigned kColumns = 32, kCellWidth = 30, kCellHeight = 28, kLeft = 70;

void WriteStrip(const ReportData &Data, const InterleaveStrip &Strip, std::ostream &Out) {
  const unsigned Rows = unsigned((Strip.lines.size() + kColumns - 1) / kColumns);
  std::set<std::pair<unsigned, unsigned>> Seen;  // (node, channel)
  const std::string Where = Strip.range < Data.band.ranges.size()
                                ? (Data.band.ranges[Strip.range].hole ? "The hole (range #" : "Range #") + std::to_string(Strip.range) +
                                      (Data.band.ranges[Strip.range].hole ? ")" : "")
                                : std::string("Past the top of memory");
  Out << "<figure class='strip' data-range='" << Strip.range << "'><figcaption>" << Where << " from " << HexAddress(Strip.base) << ": first " << SizeText(Strip.lines.size() * 64) << ", " << Strip.lines.size()
      << (Strip.lines.size() == 1 ? " line" : " lines") << "; each cell reads node.channel</figcaption>\n";
  Out << "<svg viewBox='0 0 " << kLeft + kColumns * kCellWidth + 4 << " " << Rows * kCellHeight + 4
      << "' role='img' aria-label='interleave strip of range " << Strip.range << "'>";
  for (unsigned Row = 0; Row < Rows; Row++) {
    Out << "<text x='" << kLeft - 6 << "' y='" << Row * kCellHeight + 18 << "' class='row'>+"
        << HexValue(uint64_t(Row) * kColumns * 64, 4) << "</text>";
  }
  for (size_t I = 0; I < Strip.lines.size(); I++) {
    const StripLine &Line = Strip.lines[I];
    const unsigned X = kLeft + unsigned(I % kColumns) * kCellWidth, Y = unsigned(I / kColumns) * kCellHeight;
    std::string Tip = HexAddress(Line.address) + ": ";
    std::string Label = "-";
    std::string Fill = "#fff";
    if (Line.ok) {
      Tip += "node " + std::to_string(Line.node) + " (socket " + std::to_string(Line.socket) + " mc " + std::to_string(Line.mc) +
             ") channel " + std::to_string(Line.channel) + " dimm " + std::to_string(Line.dimm) + " rank " + std::to_string(Line.rank);
      Label = std::to_string(Line.node) + "." + std::to_string(Line.channel);
      Fill = ChannelFill(Line.channel);
      Seen.insert({Line.node, Line.channel});
    } else {
      Tip += Line.status;
    }
    Out << "<g><title>" << Esc(Tip) << "</title><rect x='" << X << "' y='" << Y << "' width='" << kCellWidth << "' height='"
        << kCellHeight << "' fill='" << Fill << "' stroke='#fff'/><text x='" << X + kCellWidth / 2 << "' y='" << Y + 18
        << "' class='cell'>" << Label << "</text></g>";
  }
  Out << "</svg><p class='keys'>";
  std::set<unsigned> Channels;
  for (auto [Node, Channel] : Seen) Channels.insert(Channel);
  for (unsigned Channel : Channels) Out << Swatch(ChannelFill(Channel), "channel " + std::to_string(Channel));
  Out << " lines on: ";
  bool First = true;
  for (auto [Node, Channel] : Seen) Out << (First ? "" : ", ") << Node << "." << Channel, First = false;
  Out << "</p></figure>\n";
}

}  // namespace

void WriteInterleaveSection(const ReportData &Data, std::ostream &Out) {
  Out << "<section id='interleave'><h2>Interleave strip</h2>\n<p>Where the driver's forward translation puts each 64-byte "
         "line of " << (Data.stripAt ? SizeText(Data.stripBytes) + " from " + HexAddress(*Data.stripAt) : "the first " + SizeText(Data.stripBytes) + " of every range")
      << ": one cell per line, labelled node.channel, "
         "filled by channel (colour and pattern); hover a cell for its DIMM and rank.</p>\n";
  if (Data.strips.empty()) Out << "<p>No range to draw.</p>\n";
  for (const InterleaveStrip &Strip : Data.strips) WriteStrip(Data, Strip, Out);
  Out << "</section>\n";
}

}  // namespace orvik::tool::report
