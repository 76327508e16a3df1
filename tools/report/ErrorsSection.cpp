// Errors over time: each rank's counter against the virtual clock, with its overflows and tags.
#include <algorithm>
#include <map>
#include <tuple>

#include "tools/report/Html.h"
#include "tools/report/Sections.h"

namespace orvik::tool::report {

namespace {

constexpr double kWidth = 520, kHeight = 130, kLeft = 40, kRight = 80, kTop = 12, kBottom = 28;
constexpr size_t kMostCharts = 24;

using RankKey = std::tuple<uint8_t, uint8_t, uint8_t>;  // node, channel, logical rank

// Positions are sample numbers: steps often take no virtual time (an injection is instant), so
// the chart spaces the samples evenly and labels them with their virtual time.
struct Track {
  std::vector<std::pair<size_t, const RankState *>> points;  // sample, state
  std::vector<std::pair<size_t, const ErrorEvent *>> events;  // sample after it, event
};

// The ranks that saw anything during the run, each with its states in sample order.
std::map<RankKey, Track> Tracks(const std::vector<ErrorSample> &Samples) {
  std::map<RankKey, Track> All;
  for (size_t I = 0; I < Samples.size(); I++) {
    for (const RankState &Rank : Samples[I].ranks) All[{Rank.node, Rank.channel, Rank.logical}].points.push_back({I, &Rank});
    for (const ErrorEvent &Event : Samples[I].events) All[{Event.node, Event.channel, Event.logical}].events.push_back({I, &Event});
  }
  std::map<RankKey, Track> Active;
  for (auto &[Key, T] : All) {
    const bool Any = !T.events.empty() || std::any_of(T.points.begin(), T.points.end(), [](const auto &P) {
      return P.second->counter != 0 || P.second->overflow || P.second->tagged;
    });
    if (Any && !T.points.empty()) Active.emplace(Key, std::move(T));
  }
  return Active;
}

void Marker(bool Tag, double X, double Y, const std::string &Tip, const std::string &Label, std::ostream &Out) {
  Out << "<g class='" << (Tag ? "tag" : "overflow") << "'><title>" << Esc(Tip) << "</title>";
  if (Tag) {
    Out << "<rect x='" << X - 4 << "' y='" << Y + 4 << "' width='8' height='8' fill='#000'/><text x='" << X + 6 << "' y='" << Y + 12;
  } else {
    Out << "<path d='M" << X << " " << Y - 12 << "l-5 8h10z' fill='#d00'/><text x='" << X + 6 << "' y='" << Y - 5;
  }
  Out << "' class='mark'>" << Esc(Label) << "</text></g>";
}

void WriteChart(const RankKey &Key, const Track &T, const std::vector<ErrorSample> &Samples,
                const std::vector<std::pair<size_t, unsigned>> &Boots, std::ostream &Out) {
  const uint64_t Start = Samples.front().timeUs, End = Samples.back().timeUs;
  auto [Node, Channel, Logical] = Key;
  uint32_t Most = 1;
  for (const auto &[Time, State] : T.points) Most = std::max({Most, State->counter, State->threshold + 1});
  const double Span = double(std::max<size_t>(1, Samples.size() - 1));
  auto Xof = [&](size_t Sample) { return kLeft + (double(Sample) / Span) * (kWidth - kLeft - kRight); };
  auto TimeOf = [&](size_t Sample) { return Samples[Sample].timeUs; };
  auto Yof = [&](uint32_t Value) { return kTop + (1.0 - double(Value) / Most) * (kHeight - kTop - kBottom); };
  const std::string Name = "node " + std::to_string(Node) + " channel " + std::to_string(Channel) + " logical rank " + std::to_string(Logical);
  Out << "<figure class='chart' data-rank='" << unsigned(Node) << "-" << unsigned(Channel) << "-" << unsigned(Logical)
      << "'><figcaption>" << Esc(Name) << "</figcaption><svg viewBox='0 0 " << kWidth << " " << kHeight
      << "' role='img' aria-label='" << Esc(Name) << "'>";
  Out << "<line x1='" << kLeft << "' y1='" << Yof(0) << "' x2='" << kWidth - kRight << "' y2='" << Yof(0) << "' stroke='#000'/>";
  Out << "<line x1='" << kLeft << "' y1='" << kTop << "' x2='" << kLeft << "' y2='" << Yof(0) << "' stroke='#000'/>";
  const uint32_t Threshold = T.points.front().second->threshold;
  Out << "<line x1='" << kLeft << "' y1='" << Yof(Threshold) << "' x2='" << kWidth - kRight << "' y2='" << Yof(Threshold)
      << "' stroke='#b00' stroke-dasharray='5 3'/><text x='" << kLeft + 4 << "' y='" << Yof(Threshold) - 3
      << "' class='tick0'>threshold " << Threshold << "</text>";
  Out << "<text x='" << kLeft - 4 << "' y='" << Yof(0) + 4 << "' class='row'>0</text>";
  Out << "<text x='" << kLeft << "' y='" << kHeight - 6 << "' class='tick0'>" << Start << " us</text><text x='" << kWidth - kRight
      << "' y='" << kHeight - 6 << "' class='tickE'>" << End << " us</text><text x='" << kLeft - 4 << "' y='" << kTop + 4
      << "' class='row'>" << Most << "</text>";
  for (const auto &[Time, Boot] : Boots) {
    Out << "<line x1='" << Xof(Time) << "' y1='" << kTop << "' x2='" << Xof(Time) << "' y2='" << Yof(0)
        << "' stroke='#555' stroke-dasharray='2 3'/><text x='" << Xof(Time) + 3 << "' y='" << kTop + 8 << "' class='tick0'>boot "
        << Boot << "</text>";
  }
  Out << "<polyline fill='none' stroke='#1d3557' stroke-width='2' points='";
  for (const auto &[Time, State] : T.points) Out << Xof(Time) << "," << Yof(State->counter) << " ";
  Out << "'/>";
  bool WasOverflow = false;
  for (const auto &[Time, State] : T.points) {
    const double X = Xof(Time), Y = Yof(State->counter);
    Out << "<circle cx='" << X << "' cy='" << Y << "' r='2.5' fill='#1d3557'><title>" << TimeOf(Time) << " us, after "
        << Esc(Samples[Time].step) << ": counter " << State->counter
        << "</title></circle>";
    // An overflow bit left set (no error SMI took it) shows as the state; those the handler
    // took show as its events.
    if (State->overflow && !WasOverflow) Marker(false, X, Y, std::to_string(TimeOf(Time)) + " us: overflow bit set", "overflow bit", Out);
    WasOverflow = State->overflow;
  }
  for (const auto &[Time, Event] : T.events) {
    const bool Tag = Event->kind == ErrorEvent::Kind::Tag;
    const std::string Tip = "by " + std::to_string(TimeOf(Time)) + " us (" + Samples[Time].step + "), SMI " + std::to_string(Event->smi) + ": " +
                            (Tag ? "device " + std::to_string(Event->device) + " tagged" : "overflow found by the error handler");
    Marker(Tag, Xof(Time), Yof(0) - 16, Tip, Tag ? "tag d" + std::to_string(Event->device) : "overflow", Out);
  }
  Out << "</svg></figure>\n";
}

}  // namespace

void WriteErrorsSection(const ReportData &Data, std::ostream &Out) {
  Out << "<section id='errors'><h2>Errors over time</h2>\n";
  if (Data.errors.empty()) {
    Out << "<p>This run injected no errors, so there is no error timeline to draw.</p></section>\n";
    return;
  }
  const std::map<RankKey, Track> Active = Tracks(Data.errors);
  const uint64_t Start = Data.errors.front().timeUs, End = Data.errors.back().timeUs;
  Out << "<p>" << Data.errors.size() << " samples, one after each step, from " << Start << " us to " << End
      << " us of virtual time, spaced evenly; " << Active.size() << " rank" << (Active.size() == 1 ? "" : "s")
      << " saw errors. Line: the rank's error counter after each step; red dashes: its threshold; triangle: an overflow "
         "(found by the error handler, or a bit left set); square: a device tag written.</p>\n";
  std::vector<std::pair<size_t, unsigned>> Boots;  // first sample of each later boot
  for (size_t I = 1; I < Data.errors.size(); I++) {
    if (Data.errors[I].boot != Data.errors[I - 1].boot) Boots.push_back({I, Data.errors[I].boot});
  }
  size_t Drawn = 0;
  for (const auto &[Key, T] : Active) {
    if (Drawn++ == kMostCharts) {
      Out << "<p>" << Active.size() - kMostCharts << " more ranks are listed in the table below.</p>";
      break;
    }
    WriteChart(Key, T, Data.errors, Boots, Out);
  }
  Out << "<table class='samples'><thead><tr><th>time (us)</th><th>step</th><th>ranks with errors (counter, overflow bit, tag) and error SMIs</th></tr></thead><tbody>\n";
  for (const ErrorSample &Sample : Data.errors) {
    Out << "<tr><td>" << Sample.timeUs << "</td><td>" << Esc(Sample.step) << (Sample.boot > 1 ? " (boot " + std::to_string(Sample.boot) + ")" : "") << "</td><td>";
    bool First = true;
    for (const RankState &Rank : Sample.ranks) {
      if (Rank.counter == 0 && !Rank.overflow && !Rank.tagged) continue;
      Out << (First ? "" : "; ") << "n" << unsigned(Rank.node) << " ch" << unsigned(Rank.channel) << " r" << unsigned(Rank.logical)
          << ": " << Rank.counter << (Rank.overflow ? " OVERFLOW" : "") << (Rank.tagged ? " TAG d" + std::to_string(Rank.device) : "");
      First = false;
    }
    for (const ErrorEvent &Event : Sample.events) {
      Out << (First ? "" : "; ") << "SMI " << Event.smi << " n" << unsigned(Event.node) << " ch" << unsigned(Event.channel) << " r"
          << unsigned(Event.logical) << (Event.kind == ErrorEvent::Kind::Tag ? " tagged d" + std::to_string(Event.device) : " overflow found");
      First = false;
    }
    Out << (First ? "none" : "") << "</td></tr>\n";
  }
  Out << "</tbody></table></section>\n";
}

}  // namespace orvik::tool::report
