// The address map as a band: ranges to scale where they can be, widened with a break mark
// where they would be too thin to see; the hole below 4 GB and the top of memory marked.
#include <algorithm>
#include <sstream>

#include "tools/report/Html.h"
#include "tools/report/LabelRows.h"
#include "tools/report/Sections.h"

namespace orvik::tool::report {

namespace {

constexpr double kBandWidth = 1000, kMinWidth = 56, kBandLeft = 46, kBandHeight = 56;
constexpr double kRowStep = 14;     // one row of labels above or below the band
constexpr unsigned kLabelRows = 3;  // above the band: labels of ranges too narrow to hold them
constexpr unsigned kTickRows = 2;   // below it: the boundary addresses
constexpr double kBandTop = 8 + kLabelRows * kRowStep;
constexpr double kSvgWidth = kBandWidth + 2 * kBandLeft + 10;

struct Drawn {
  double x = 0, width = 0;
  bool toScale = true;
};

// Proportional widths; ranges below the minimum get it and lose their scale, the rest share
// what is left in proportion, until none of them falls below the minimum.
std::vector<Drawn> Layout(const AddressBand &band) {
  std::vector<Drawn> out(band.ranges.size());
  for (;;) {
    double fixed = 0, scaledBytes = 0;
    for (size_t i = 0; i < out.size(); i++) {
      if (out[i].toScale) scaledBytes += double(band.ranges[i].end - band.ranges[i].base);
      else fixed += kMinWidth;
    }
    const double perByte = scaledBytes > 0 ? (kBandWidth - fixed) / scaledBytes : 0;
    bool changed = false;
    for (size_t i = 0; i < out.size(); i++) {
      if (!out[i].toScale) continue;
      out[i].width = double(band.ranges[i].end - band.ranges[i].base) * perByte;
      if (out[i].width < kMinWidth) out[i].toScale = false, out[i].width = kMinWidth, changed = true;
    }
    if (!changed) break;
  }
  double x = kBandLeft;
  for (Drawn &d : out) d.x = x, x += d.width;
  return out;
}

std::string Targets(const emu::PlatformModel &model, const BandRange &range) {
  std::string text;
  for (uint8_t node : range.targets)
    text += (text.empty() ? "" : ", ") + std::string("node ") + std::to_string(node) + " (" + NodePlace(model, node) +
            ")";
  return text;
}

std::string Channels(const BandRange &range) {
  std::string text;
  for (uint8_t c : range.channels) text += (text.empty() ? "" : ",") + std::to_string(c);
  return text;
}

// The ways are controllers times channels: two targets with three channels each read "6-way (2
// controllers x 3 channels)".
std::string Ways(const BandRange &range) {
  return std::to_string(range.targets.size() * range.channels.size()) + "-way (" +
         std::to_string(range.targets.size()) + " controller" + (range.targets.size() == 1 ? "" : "s") + " x " +
         std::to_string(range.channels.size()) + " channel" + (range.channels.size() == 1 ? "" : "s") + ")";
}

std::string Describe(const emu::PlatformModel &model, const BandRange &range) {
  // A range's end is exclusive, so the last address inside it is end - 1; the size in the text
  // below is end - base without correction.
  if (range.hole) return "hole below 4 GB, not memory: " + HexAddress(range.base) + " to " + HexAddress(range.end - 1);
  return HexAddress(range.base) + " to " + HexAddress(range.end - 1) + ", " + SizeText(range.end - range.base) + "; " +
         Targets(model, range) + "; channels " + Channels(range) + "; " + Ways(range) + " at " +
         std::to_string(range.granularity) + " B" + (range.hash ? ", hashed" : "");
}

void Break(std::ostream &out, double x) {
  // Two slanted strokes across the band's lower edge, below its text: this range is not drawn
  // to scale.
  const double bottom = kBandTop + kBandHeight;
  out << "<path class='brk' d='M" << x - 4 << " " << bottom - 9 << "l5 12M" << x + 2 << " " << bottom - 9
      << "l5 12' stroke='#000' stroke-width='2'/>";
}

// A label over the band for a range too narrow to hold its own, joined to it by a leader line;
// a label that fits in no row is left to the legend below.
void OutsideLabel(std::ostream &out, LabelRows &rows, double x, const std::string &text,
                  const std::vector<double> &later) {
  const LabelRows::Place place = rows.Take(x, TextWidth(text), true, later);
  if (place.row < 0) return;
  const double y = kBandTop - 6 - place.row * kRowStep;
  out << "<line class='leader' x1='" << x << "' y1='" << y + 4 << "' x2='" << x << "' y2='" << kBandTop
      << "' stroke='#444'/><text x='" << place.centre << "' y='" << y << "' class='in out'>" << Esc(text) << "</text>";
}

}  // namespace

void WriteAddressMapSection(const ReportData &data, std::ostream &out) {
  const AddressBand &band = data.band;
  const std::vector<Drawn> drawing = Layout(band);
  out << "<section id='address-map'><h2>Address map</h2>\n";
  out << "<p>System addresses from 0 to the top of memory at <b>" << HexAddress(band.top) << "</b> ("
      << SizeText(band.top) << " of address space); memory below 4 GB ends at " << HexAddress(band.lowMemoryTop)
      << ". Ranges are drawn to scale; a range marked with a break (//) is too small to see at scale and drawn wider, and a "
         "range too narrow for its label has it above the band, joined by a line.</p>\n";
  const double height = kBandTop + kBandHeight + 8 + kTickRows * kRowStep;
  std::vector<std::pair<double, std::string>> outside;  // labels drawn over the band, by centre
  out << "<svg class='band' viewBox='0 0 " << kSvgWidth << " " << height << "' role='img' aria-label='address map'>\n";
  for (size_t i = 0; i < band.ranges.size(); i++) {
    const BandRange &range = band.ranges[i];
    const Drawn &d = drawing[i];
    const std::string fill = range.hole ? "url(#hole)" : NodeFill(range.targets.empty() ? 0 : range.targets.front());
    out << "<g class='" << (range.hole ? "hole" : "range") << "' data-range='" << i << "'";
    if (!range.hole) out << " data-region='" << range.region << "'";
    out << "><title>" << Esc(Describe(data.model, range)) << "</title>";
    out << "<rect x='" << d.x << "' y='" << kBandTop << "' width='" << d.width << "' height='" << kBandHeight
        << "' fill='" << fill << "' stroke='#222'/>";
    // Inside when both lines fit the drawn width, else over the band with a leader line.
    const std::string label = range.hole ? "hole" : "#" + std::to_string(i) + " " + SizeText(range.end - range.base);
    const std::string nodes = range.hole ? "below 4 GB"
                                         : "node " + std::to_string(range.targets.front()) +
                                               (range.targets.size() > 1 ? "+" : "");
    const double centre = d.x + d.width / 2;
    if (std::max(TextWidth(label), TextWidth(nodes)) + 6 <= d.width) {
      out << "<text x='" << centre << "' y='" << kBandTop + 24 << "' class='in'>" << Esc(label) << "</text>";
      out << "<text x='" << centre << "' y='" << kBandTop + 42 << "' class='in'>" << Esc(nodes) << "</text>";
    } else {
      outside.push_back({centre, range.hole ? "hole below 4 GB" : label + ", " + nodes});
    }
    if (!d.toScale) Break(out, d.x + d.width - 12);
    out << "</g>\n";
  }
  LabelRows above(kLabelRows, 0, kSvgWidth);
  if (!drawing.empty()) {
    // The top of memory: a mark at the band's end, joined to its words in the top row.
    const double x = drawing.back().x + drawing.back().width;
    const std::string words = "top of memory";
    const double y = kBandTop - 6 - (kLabelRows - 1) * kRowStep;
    for (unsigned row = 0; row + 1 < kLabelRows; row++) above.Reserve(row, x - 6, x + 6);
    above.Reserve(kLabelRows - 1, x - 8 - TextWidth(words), x + 6);
    out << "<g class='top-of-memory'><title>top of memory " << HexAddress(band.top) << "</title><path d='M" << x << " "
        << kBandTop - 2 << "l-6 -10h12z' fill='#000'/><line x1='" << x << "' y1='" << kBandTop - 12 << "' x2='" << x
        << "' y2='" << y - 4 << "' stroke='#444'/><text x='" << x - 4 << "' y='" << y << "' class='tickE'>" << words
        << "</text></g>\n";
  }
  for (size_t i = 0; i < outside.size(); i++) {
    std::vector<double> later;
    for (size_t j = i + 1; j < outside.size(); j++) later.push_back(outside[j].first);
    OutsideLabel(out, above, outside[i].first, outside[i].second, later);
  }
  // Boundary addresses on the first of two rows where they do not overlap a neighbour; one
  // that fits in neither is left to the legend.
  LabelRows below(kTickRows, 0, kSvgWidth);
  for (size_t i = 0; i <= band.ranges.size(); i++) {
    const double x = i < drawing.size() ? drawing[i].x
                     : drawing.empty()  ? kBandLeft
                                        : drawing.back().x + drawing.back().width;
    const uint64_t address = i < band.ranges.size() ? band.ranges[i].base : band.top;
    const std::string text = HexAddress(address);
    const LabelRows::Place place = below.Take(x, TextWidth(text));
    if (place.row < 0) continue;
    const double y = kBandTop + kBandHeight + 14 + place.row * kRowStep;
    out << "<line x1='" << x << "' y1='" << kBandTop << "' x2='" << x << "' y2='" << y - 10 << "' stroke='#222'/>";
    out << "<text x='" << place.centre << "' y='" << y << "' class='tick'>" << text << "</text>";
  }
  out << "</svg>\n";
  out << "<table class='legend'><thead><tr><th>#</th><th>from</th><th>to</th><th>size</th><th>targets</th><th>channels</th>"
         "<th>ways</th><th>granularity</th><th>drawn</th></tr></thead><tbody>\n";
  for (size_t i = 0; i < band.ranges.size(); i++) {
    const BandRange &range = band.ranges[i];
    out << "<tr><td>" << i << "</td><td>" << HexAddress(range.base) << "</td><td>" << HexAddress(range.end - 1)
        << "</td><td>" << SizeText(range.end - range.base) << "</td>";
    if (range.hole) {
      out << "<td colspan='4'>hole below 4 GB (not memory)</td>";
    } else {
      out << "<td>" << Swatch(NodeFill(range.targets.front()), Targets(data.model, range)) << "</td><td>"
          << Channels(range) << "</td><td>" << Ways(range) << "</td><td>" << range.granularity << " B"
          << (range.hash ? ", hashed" : "") << "</td>";
    }
    out << "<td>" << (drawing[i].toScale ? "to scale" : "widened (break)") << "</td></tr>\n";
  }
  out << "</tbody></table></section>\n";
}

}  // namespace orvik::tool::report
