// The interleave strip: the channel and node of each 64-byte line at the start of each range.
#include <set>

#include "tools/report/Html.h"
#include "tools/report/Sections.h"

namespace orvik::tool::report {

namespace {

// Sizes are in viewBox units, so a strip is 70 + 32 * 30 + 4 = 1034 wide and the style sheet
// scales it to the page. One row of 32 lines covers 2048 bytes.
constexpr unsigned kColumns = 32, kCellWidth = 30, kCellHeight = 28, kGridLeft = 70;

void WriteStrip(const ReportData &data, const InterleaveStrip &strip, std::ostream &out) {
  // Rounds up so a part-filled last row still gets height: 33 lines need 2 rows, and no lines need
  // none.
  const unsigned rows = unsigned((strip.lines.size() + kColumns - 1) / kColumns);
  std::set<std::pair<unsigned, unsigned>> seen;  // (node, channel)
  // The index is checked before it is used: a strip whose range number lies beyond the list is
  // titled as past the top of memory.
  const std::string where = strip.range < data.band.ranges.size()
                                ? (data.band.ranges[strip.range].hole ? "The hole (range #" : "Range #") +
                                      std::to_string(strip.range) + (data.band.ranges[strip.range].hole ? ")" : "")
                                : std::string("Past the top of memory");
  out << "<figure class='strip' data-range='" << strip.range << "'><figcaption>" << where << " from "
      << HexAddress(strip.base) << ": first " << SizeText(strip.lines.size() * 64) << ", " << strip.lines.size()
      << (strip.lines.size() == 1 ? " line" : " lines") << "; each cell reads node.channel</figcaption>\n";
  out << "<svg viewBox='0 0 " << kGridLeft + kColumns * kCellWidth + 4 << " " << rows * kCellHeight + 4
      << "' role='img' aria-label='interleave strip of range " << strip.range << "'>";
  for (unsigned row = 0; row < rows; row++) {
    // The offset comes from the row number, not from the line addresses, so it is right only while
    // the lines follow one another from the strip's base. Row 1 reads +0x0800.
    out << "<text x='" << kGridLeft - 6 << "' y='" << row * kCellHeight + 18 << "' class='row'>+"
        << HexValue(uint64_t(row) * kColumns * 64, 4) << "</text>";
  }
  for (size_t i = 0; i < strip.lines.size(); i++) {
    const StripLine &line = strip.lines[i];
    const unsigned x = kGridLeft + unsigned(i % kColumns) * kCellWidth, y = unsigned(i / kColumns) * kCellHeight;
    std::string tip = HexAddress(line.address) + ": ";
    // These defaults stand for a line that did not translate: a dash on white, with the status in
    // the tooltip. Such a line is left out of the key below.
    std::string label = "-";
    std::string fill = "#fff";
    if (line.ok) {
      tip += "node " + std::to_string(line.node) + " (socket " + std::to_string(line.socket) + " mc " +
             std::to_string(line.mc) + ") channel " + std::to_string(line.channel) + " dimm " +
             std::to_string(line.dimm) + " rank " + std::to_string(line.rank);
      label = std::to_string(line.node) + "." + std::to_string(line.channel);
      fill = ChannelFill(line.channel);
      seen.insert({line.node, line.channel});
    } else {
      tip += line.status;
    }
    // The tooltip is escaped because it may carry the status text; the label is only digits, a dot
    // or a dash.
    out << "<g><title>" << Esc(tip) << "</title><rect x='" << x << "' y='" << y << "' width='" << kCellWidth
        << "' height='" << kCellHeight << "' fill='" << fill << "' stroke='#fff'/><text x='" << x + kCellWidth / 2
        << "' y='" << y + 18 << "' class='cell'>" << label << "</text></g>";
  }
  out << "</svg><p class='keys'>";
  // Reduces the pairs to channels so each channel gets one swatch: 0.1 and 2.1 both use channel 1.
  // Both sets are sorted, so the key does not depend on the order of the lines.
  std::set<unsigned> channels;
  for (auto [node, channel] : seen) channels.insert(channel);
  for (unsigned channel : channels) out << Swatch(ChannelFill(channel), "channel " + std::to_string(channel));
  out << " lines on: ";
  bool first = true;
  for (auto [node, channel] : seen) out << (first ? "" : ", ") << node << "." << channel, first = false;
  out << "</p></figure>\n";
}

}  // namespace

// The section element is written even with no strips, because the page's navigation links to its
// id.
void WriteInterleaveSection(const ReportData &data, std::ostream &out) {
  out << "<section id='interleave'><h2>Interleave strip</h2>\n<p>Where the driver's forward translation puts each 64-byte "
         "line of "
      << (data.stripAt ? SizeText(data.stripBytes) + " from " + HexAddress(*data.stripAt)
                       : "the first " + SizeText(data.stripBytes) + " of every range")
      << ": one cell per line, labelled node.channel, "
         "filled by channel (colour and pattern); hover a cell for its DIMM and rank.</p>\n";
  if (data.strips.empty()) out << "<p>No range to draw.</p>\n";
  for (const InterleaveStrip &strip : data.strips) WriteStrip(data, strip, out);
  out << "</section>\n";
}

}  // namespace orvik::tool::report
