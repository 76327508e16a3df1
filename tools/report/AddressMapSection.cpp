// The address map as a band: ranges to scale where they can be, widened with a break mark
// where they would be too thin to see; the hole below 4 GB and the top of memory marked.
#include <algorithm>
#include <sstream>

#include "tools/report/Html.h"
#include "tools/report/Sections.h"

namespace orvik::tool::report {

namespace {

constexpr double kBandWidth = 1000, kMinWidth = 56, kLeft = 46, kBandTop = 26, kBandHeight = 56;

struct Drawn {
  double x = 0, width = 0;
  bool toScale = true;
};

// Proportional widths; ranges below the minimum get it and lose their scale, the rest share
// what is left in proportion, until none of them falls below the minimum.
std::vector<Drawn> Layout(const AddressBand &Band) {
  std::vector<Drawn> Out(Band.ranges.size());
  for (;;) {
    double Fixed = 0, ScaledBytes = 0;
    for (size_t I = 0; I < Out.size(); I++) {
      if (Out[I].toScale) ScaledBytes += double(Band.ranges[I].end - Band.ranges[I].base);
      else Fixed += kMinWidth;
    }
    const double PerByte = ScaledBytes > 0 ? (kBandWidth - Fixed) / ScaledBytes : 0;
    bool Changed = false;
    for (size_t I = 0; I < Out.size(); I++) {
      if (!Out[I].toScale) continue;
      Out[I].width = double(Band.ranges[I].end - Band.ranges[I].base) * PerByte;
      if (Out[I].width < kMinWidth) Out[I].toScale = false, Out[I].width = kMinWidth, Changed = true;
    }
    if (!Changed) break;
  }
  double X = kLeft;
  for (Drawn &D : Out) D.x = X, X += D.width;
  return Out;
}

std::string Targets(const emu::PlatformModel &Model, const BandRange &Range) {
  std::string Text;
  for (uint8_t Node : Range.targets) Text += (Text.empty() ? "" : ", ") + std::string("node ") + std::to_string(Node) + " (" + NodePlace(Model, Node) + ")";
  return Text;
}

std::string Channels(const BandRange &Range) {
  std::string Text;
  for (uint8_t C : Range.channels) Text += (Text.empty() ? "" : ",") + std::to_string(C);
  return Text;
}

std::string Ways(const BandRange &Range) {
  return std::to_string(Range.targets.size() * Range.channels.size()) + "-way (" + std::to_string(Range.targets.size()) +
         " controller" + (Range.targets.size() == 1 ? "" : "s") + " x " + std::to_string(Range.channels.size()) + " channel" +
         (Range.channels.size() == 1 ? "" : "s") + ")";
}

std::string Describe(const emu::PlatformModel &Model, const BandRange &Range) {
  if (Range.hole) return "hole below 4 GB, not memory: " + HexAddress(Range.base) + " to " + HexAddress(Range.end - 1);
  return HexAddress(Range.base) + " to " + HexAddress(Range.end - 1) + ", " + SizeText(Range.end - Range.base) + "; " +
         Targets(Model, Range) + "; channels " + Channels(Range) + "; " + Ways(Range) + " at " +
         std::to_string(Range.granularity) + " B" + (Range.hash ? ", hashed" : "");
}

void Break(std::ostream &Out, double X) {
  // Two slanted strokes across the band: this range is not drawn to scale.
  Out << "<path class='brk' d='M" << X - 5 << " " << kBandTop - 4 << "l6 " << kBandHeight + 8 << "M" << X + 1 << " "
      << kBandTop - 4 << "l6 " << kBandHeight + 8 << "' stroke='#000' stroke-width='2'/>";
}

}  // namespace

void WriteAddressMapSection(const ReportData &Data, std::ostream &Out) {
  const AddressBand &Band = Data.band;
  const std::vector<Drawn> Drawing = Layout(Band);
  Out << "<section id='address-map'><h2>Address map</h2>\n";
  Out << "<p>System addresses from 0 to the top of memory at <b>" << HexAddress(Band.top) << "</b> (" << SizeText(Band.top)
      << " of address space); memory below 4 GB ends at " << HexAddress(Band.lowMemoryTop)
      << ". Ranges are drawn to scale; a range marked with a break (//) is too small to see at scale and drawn wider.</p>\n";
  const double Height = kBandTop + kBandHeight + 52;
  Out << "<svg class='band' viewBox='0 0 " << kBandWidth + 2 * kLeft + 10 << " " << Height << "' role='img' aria-label='address map'>\n";
  for (size_t I = 0; I < Band.ranges.size(); I++) {
    const BandRange &Range = Band.ranges[I];
    const Drawn &D = Drawing[I];
    const std::string Fill = Range.hole ? "url(#hole)" : NodeFill(Range.targets.empty() ? 0 : Range.targets.front());
    Out << "<g class='" << (Range.hole ? "hole" : "range") << "' data-range='" << I << "'";
    if (!Range.hole) Out << " data-region='" << Range.region << "'";
    Out << "><title>" << Esc(Describe(Data.model, Range)) << "</title>";
    Out << "<rect x='" << D.x << "' y='" << kBandTop << "' width='" << D.width << "' height='" << kBandHeight
        << "' fill='" << Fill << "' stroke='#222'/>";
    std::string Label = Range.hole ? "hole" : "#" + std::to_string(I) + " " + SizeText(Range.end - Range.base);
    std::string Nodes = Range.hole ? "" : "node " + std::to_string(Range.targets.front()) + (Range.targets.size() > 1 ? "+" : "");
    Out << "<text x='" << D.x + D.width / 2 << "' y='" << kBandTop + 24 << "' class='in'>" << Esc(Label) << "</text>";
    if (!Nodes.empty()) Out << "<text x='" << D.x + D.width / 2 << "' y='" << kBandTop + 42 << "' class='in'>" << Esc(Nodes) << "</text>";
    if (!D.toScale) Break(Out, D.x + D.width / 2 + 14 > D.x + D.width ? D.x + D.width / 2 : D.x + D.width - 10);
    Out << "</g>\n";
  }
  // Boundary addresses on the first of three rows where they do not overlap a neighbour; one
  // that fits nowhere is left to the legend.
  constexpr double kLabelWidth = 92;
  double RowEnd[3] = {-1e9, -1e9, -1e9};
  for (size_t I = 0; I <= Band.ranges.size(); I++) {
    const double X = I < Drawing.size() ? Drawing[I].x : Drawing.empty() ? kLeft : Drawing.back().x + Drawing.back().width;
    const uint64_t Address = I < Band.ranges.size() ? Band.ranges[I].base : Band.top;
    const double Start = I == 0 ? X : X - kLabelWidth / 2;
    for (int Row = 0; Row < 3; Row++) {
      if (Start < RowEnd[Row] + 4) continue;
      const double Y = kBandTop + kBandHeight + 14 + Row * 14;
      Out << "<line x1='" << X << "' y1='" << kBandTop << "' x2='" << X << "' y2='" << Y - 10 << "' stroke='#222'/>";
      Out << "<text x='" << X << "' y='" << Y << "' class='" << (I == 0 ? "tick0" : "tick") << "'>" << HexAddress(Address) << "</text>";
      RowEnd[Row] = Start + kLabelWidth;
      break;
    }
  }
  if (!Drawing.empty()) {
    const double X = Drawing.back().x + Drawing.back().width;
    Out << "<g class='top-of-memory'><title>top of memory " << HexAddress(Band.top) << "</title><path d='M" << X << " "
        << kBandTop - 2 << "l-6 -10h12z' fill='#000'/><text x='" << X + 6 << "' y='12' class='tickE'>top of memory</text></g>\n";
  }
  for (size_t I = 0; I < Band.ranges.size(); I++) {
    if (!Band.ranges[I].hole) continue;
    Out << "<text x='" << Drawing[I].x + Drawing[I].width / 2 << "' y='12' class='tick'>hole below 4 GB</text>";
  }
  Out << "</svg>\n";
  Out << "<table class='legend'><thead><tr><th>#</th><th>from</th><th>to</th><th>size</th><th>targets</th><th>channels</th>"
         "<th>ways</th><th>granularity</th><th>drawn</th></tr></thead><tbody>\n";
  for (size_t I = 0; I < Band.ranges.size(); I++) {
    const BandRange &Range = Band.ranges[I];
    Out << "<tr><td>" << I << "</td><td>" << HexAddress(Range.base) << "</td><td>" << HexAddress(Range.end - 1) << "</td><td>"
        << SizeText(Range.end - Range.base) << "</td>";
    if (Range.hole) {
      Out << "<td colspan='4'>hole below 4 GB (not memory)</td>";
    } else {
      Out << "<td>" << Swatch(NodeFill(Range.targets.front()), Targets(Data.model, Range)) << "</td><td>" << Channels(Range)
          << "</td><td>" << Ways(Range) << "</td><td>" << Range.granularity << " B" << (Range.hash ? ", hashed" : "") << "</td>";
    }
    Out << "<td>" << (Drawing[I].toScale ? "to scale" : "widened (break)") << "</td></tr>\n";
  }
  Out << "</tbody></table></section>\n";
}

}  // namespace orvik::tool::report
