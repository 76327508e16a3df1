// Errors over time: each rank's counter against the virtual clock, with its overflows and tags.
#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

#include "tools/report/Html.h"
#include "tools/report/LabelRows.h"
#include "tools/report/Sections.h"

namespace orvik::tool::report {

namespace {

// The margins leave a plot 400 wide (520 - 40 - 80) and 90 high (168 - 12 - 66). The right one
// gives words beside the last marks some room, and the bottom one holds the rows of the step axis.
constexpr double kChartWidth = 520, kChartHeight = 168, kChartLeft = 40, kChartRight = 80, kChartTop = 12,
                 kChartBottom = 66;
constexpr double kAxisRow = 13;  // one row of the step axis: numbers, labels, then virtual time
// Limits the charts alone; the table below them has no such limit.
constexpr size_t kMostCharts = 24;

using RankKey = std::tuple<uint8_t, uint8_t, uint8_t>;  // node, channel, logical rank

// Positions are sample numbers: steps often take no virtual time (an injection is instant), so
// the chart spaces the samples evenly, one per step, and labels them with the step's number and
// label, and with the virtual time where it changes.
struct Track {
  // The pointers lead into the samples handed to Tracks, so those must stay alive and unchanged
  // for as long as a Track is used.
  std::vector<std::pair<size_t, const RankState *>> points;   // sample, state
  std::vector<std::pair<size_t, const ErrorEvent *>> events;  // sample after it, event
};

// The ranks that saw anything during the run, each with its states in sample order.
std::map<RankKey, Track> Tracks(const std::vector<ErrorSample> &samples) {
  // All ranks are gathered before any is dropped, because a rank that is quiet in the first
  // samples may see its first error in a later one.
  std::map<RankKey, Track> all;
  for (size_t i = 0; i < samples.size(); i++) {
    for (const RankState &rank : samples[i].ranks)
      all[{rank.node, rank.channel, rank.logical}].points.push_back({i, &rank});
    for (const ErrorEvent &event : samples[i].events)
      all[{event.node, event.channel, event.logical}].events.push_back({i, &event});
  }
  std::map<RankKey, Track> active;
  for (auto &[key, t] : all) {
    // An event is enough by itself: a rank whose counter, overflow bit and tag read clear in every
    // sample is still kept if the error handler reported something on it.
    const bool any = !t.events.empty() || std::any_of(t.points.begin(), t.points.end(), [](const auto &p) {
      return p.second->counter != 0 || p.second->overflow || p.second->tagged;
    });
    // A rank known only from events is left out, since WriteChart takes the threshold from the
    // first point and needs at least one.
    if (any && !t.points.empty()) active.emplace(key, std::move(t));
  }
  return active;
}

void Marker(bool tag, double x, double y, const std::string &tip, const std::string &label, std::ostream &out) {
  // The words run right of the mark, or left of it where they would pass the chart's edge.
  const bool left = x + 6 + TextWidth(label, 11) > kChartWidth - 2;
  const double textX = left ? x - 6 : x + 6;
  // A tag's square lies below y (y + 4 to y + 12) and an overflow's triangle above it (y - 12 to y
  // - 4), so one of each at the same point do not cover each other.
  out << "<g class='" << (tag ? "tag" : "overflow") << "'><title>" << Esc(tip) << "</title>";
  if (tag) {
    out << "<rect x='" << x - 4 << "' y='" << y + 4 << "' width='8' height='8' fill='#000'/><text x='" << textX
        << "' y='" << y + 12;
  } else {
    out << "<path d='M" << x << " " << y - 12 << "l-5 8h10z' fill='#d00'/><text x='" << textX << "' y='" << y - 5;
  }
  out << "' class='mark" << (left ? " tickE" : "") << "'>" << Esc(label) << "</text></g>";
}

// Label cut to Width with an ellipsis (the whole label is in the point's title and the table).
std::string Fitted(const std::string &label, double width) {
  if (TextWidth(label) <= width) return label;
  std::string cut = label;
  while (!cut.empty() && TextWidth(cut + "...") > width) cut.pop_back();
  // A single letter before the dots tells the reader nothing, so it is dropped. A width too small
  // for anything, even a negative one, ends here as well, with an empty string.
  return cut.size() < 2 ? "" : cut + "...";
}

// The horizontal axis: each step's number, its label where there is room, and the virtual time
// at the first sample and wherever it changed.
void StepAxis(const std::vector<ErrorSample> &samples, double spacing, const std::function<double(size_t)> &xof,
              std::ostream &out) {
  // The plot's bottom edge is at 168 - 66 = 102, so the numbers stand at 114, the labels at 127,
  // the times at 140 and the caption at 153, all within the height of 168.
  const double base = kChartHeight - kChartBottom + 12;
  // Each kind of text has a row keeper of its own, so a crowded label or time never costs a step
  // its number.
  LabelRows numbers(1, 0, kChartWidth), labels(1, 0, kChartWidth), times(1, 0, kChartWidth);
  for (size_t i = 0; i < samples.size(); i++) {
    const double x = xof(i);
    const std::string number = std::to_string(samples[i].stepNumber);
    const LabelRows::Place n = numbers.Take(x, TextWidth(number));
    if (n.row >= 0) out << "<text x='" << n.centre << "' y='" << base << "' class='tick step'>" << number << "</text>";
    // The label is centred on x, so it must fit both the gap to its neighbours and twice the
    // distance to the nearer edge. With 5 samples the spacing is 100; the first, at x = 40, gets
    // min(96, 76) = 76.
    const std::string label = Fitted(samples[i].stepLabel, std::min(spacing - 4, 2 * std::min(x, kChartWidth - x) - 4));
    const LabelRows::Place l = label.empty() ? LabelRows::Place{} : labels.Take(x, TextWidth(label));
    if (l.row >= 0)
      out << "<text x='" << l.centre << "' y='" << base + kAxisRow << "' class='tick step-label'>" << Esc(label)
          << "</text>";
    // The first sample has nothing before it to compare with, so its time is always offered a
    // place.
    if (i > 0 && samples[i].timeUs == samples[i - 1].timeUs) continue;
    const std::string time = std::to_string(samples[i].timeUs) + " us";
    const LabelRows::Place t = times.Take(x, TextWidth(time));
    if (t.row >= 0)
      out << "<text x='" << t.centre << "' y='" << base + 2 * kAxisRow << "' class='tick time'>" << time << "</text>";
  }
  out << "<text x='" << kChartWidth - 2 << "' y='" << base + 3 * kAxisRow
      << "' class='tickE'>step (virtual time where it "
      << "changes)</text>";
}

void WriteChart(const RankKey &key, const Track &t, const std::vector<ErrorSample> &samples,
                const std::vector<std::pair<size_t, unsigned>> &boots, std::ostream &out) {
  auto [node, channel, logical] = key;
  uint32_t most = 1;
  // The top of the scale is at least one above the threshold, which keeps the dashed line below
  // the plot's top edge. Starting from 1 keeps yof from dividing by zero. With a threshold of 9
  // and counters up to 4 the top is 10, and the line lies at 12 + 0.1 * 90 = 21.
  for (const auto &[time, state] : t.points) most = std::max({most, state->counter, state->threshold + 1});
  // The number of gaps between samples, at least 1, so that a lone sample lands on the left axis
  // instead of dividing zero by zero.
  const double span = double(std::max<size_t>(1, samples.size() - 1));
  // With 5 samples, sample 2 lies at 40 + 2/4 * 400 = 240, the middle of the plot.
  const std::function<double(size_t)> xof = [&](size_t sample) {
    return kChartLeft + (double(sample) / span) * (kChartWidth - kChartLeft - kChartRight);
  };
  auto timeOf = [&](size_t sample) { return samples[sample].timeUs; };
  // SVG's y grows downwards, so the value is turned over: 0 lands on the axis at 102 and most at
  // the top, 12.
  auto yof = [&](uint32_t value) {
    return kChartTop + (1.0 - double(value) / most) * (kChartHeight - kChartTop - kChartBottom);
  };
  const std::string name = "node " + std::to_string(node) + " channel " + std::to_string(channel) + " logical rank " +
                           std::to_string(logical);
  out << "<figure class='chart' data-rank='" << unsigned(node) << "-" << unsigned(channel) << "-" << unsigned(logical)
      << "'><figcaption>" << Esc(name) << "</figcaption><svg viewBox='0 0 " << kChartWidth << " " << kChartHeight
      << "' role='img' aria-label='" << Esc(name) << "'>";
  out << "<line x1='" << kChartLeft << "' y1='" << yof(0) << "' x2='" << kChartWidth - kChartRight << "' y2='" << yof(0)
      << "' stroke='#000'/>";
  out << "<line x1='" << kChartLeft << "' y1='" << kChartTop << "' x2='" << kChartLeft << "' y2='" << yof(0)
      << "' stroke='#000'/>";
  // One flat line stands for the whole run at the first point's threshold; later points count only
  // towards the scale.
  const uint32_t threshold = t.points.front().second->threshold;
  out << "<line x1='" << kChartLeft << "' y1='" << yof(threshold) << "' x2='" << kChartWidth - kChartRight << "' y2='"
      << yof(threshold) << "' stroke='#b00' stroke-dasharray='5 3'/><text x='" << kChartLeft + 4 << "' y='"
      << yof(threshold) - 3 << "' class='tick0'>threshold " << threshold << "</text>";
  out << "<text x='" << kChartLeft - 4 << "' y='" << yof(0) + 4 << "' class='row'>0</text>";
  StepAxis(samples, (kChartWidth - kChartLeft - kChartRight) / span, xof, out);
  out << "<text x='" << kChartLeft - 4 << "' y='" << kChartTop + 4 << "' class='row'>" << most << "</text>";
  // Here and in the loops below, time is a sample number and not a virtual time; timeOf turns it
  // into microseconds.
  for (const auto &[time, boot] : boots) {
    out << "<line x1='" << xof(time) << "' y1='" << kChartTop << "' x2='" << xof(time) << "' y2='" << yof(0)
        << "' stroke='#555' stroke-dasharray='2 3'/><text x='" << xof(time) + 3 << "' y='" << kChartTop + 8
        << "' class='tick0'>boot " << boot << "</text>";
  }
  // Drawn before the circles so that they lie on top of the line and their titles can be reached
  // with the pointer.
  out << "<polyline fill='none' stroke='#1d3557' stroke-width='2' points='";
  for (const auto &[time, state] : t.points) out << xof(time) << "," << yof(state->counter) << " ";
  out << "'/>";
  // Marks only the change from clear to set: a bit set in samples 3, 4 and 5 gets one mark at 3,
  // and another if it is cleared and set again later.
  bool wasOverflow = false;
  for (const auto &[time, state] : t.points) {
    const double x = xof(time), y = yof(state->counter);
    out << "<circle cx='" << x << "' cy='" << y << "' r='2.5' fill='#1d3557'><title>" << timeOf(time) << " us, after "
        << Esc(samples[time].step) << ": counter " << state->counter << "</title></circle>";
    // An overflow bit left set (no error SMI took it) shows as the state; those the handler
    // took show as its events.
    if (state->overflow && !wasOverflow)
      Marker(false, x, y, std::to_string(timeOf(time)) + " us: overflow bit set", "overflow bit", out);
    wasOverflow = state->overflow;
  }
  for (const auto &[time, event] : t.events) {
    const bool tag = event->kind == ErrorEvent::Kind::Tag;
    // The sample was taken after the event, so its time is only an upper bound; hence "by" in the
    // words.
    const std::string tip =
        "by " + std::to_string(timeOf(time)) + " us (" + samples[time].step + "), SMI " + std::to_string(event->smi) +
        ": " + (tag ? "device " + std::to_string(event->device) + " tagged" : "overflow found by the error handler");
    // Events sit at a fixed height just above the axis (102 - 16 = 86), not on the line, because
    // the counter at the moment of the SMI is not recorded.
    Marker(tag, xof(time), yof(0) - 16, tip, tag ? "tag d" + std::to_string(event->device) : "overflow", out);
  }
  out << "</svg></figure>\n";
}

}  // namespace

void WriteErrorsSection(const ReportData &data, std::ostream &out) {
  out << "<section id='errors'><h2>Errors over time</h2>\n";
  // Returning here also keeps front() and back() below from being called on an empty list.
  if (data.errors.empty()) {
    out << "<p>This run injected no errors, so there is no error timeline to draw.</p></section>\n";
    return;
  }
  const std::map<RankKey, Track> active = Tracks(data.errors);
  const uint64_t start = data.errors.front().timeUs, end = data.errors.back().timeUs;
  out << "<p>" << data.errors.size() << " samples, one after each step, from " << start << " us to " << end
      << " us of virtual time, spaced evenly along the horizontal axis by step (its number and label, with the virtual "
         "time where it changes); "
      << active.size() << " rank" << (active.size() == 1 ? "" : "s")
      << " saw errors. Line: the rank's error counter after each step; red dashes: its threshold; triangle: an overflow "
         "(found by the error handler, or a bit left set); square: a device tag written.</p>\n";
  std::vector<std::pair<size_t, unsigned>> boots;  // first sample of each later boot
  // Starts at the second sample, so the boot the run began with gets no line of its own.
  for (size_t i = 1; i < data.errors.size(); i++) {
    if (data.errors[i].boot != data.errors[i - 1].boot) boots.push_back({i, data.errors[i].boot});
  }
  size_t drawn = 0;
  // The map is ordered by node, channel and logical rank, so the charts that are drawn are those
  // with the lowest keys, not those with the most errors.
  for (const auto &[key, t] : active) {
    // The count is compared before it is raised, so with 30 active ranks 24 are drawn and the 25th
    // pass writes "6 more ranks" and stops.
    if (drawn++ == kMostCharts) {
      out << "<p>" << active.size() - kMostCharts << " more ranks are listed in the table below.</p>";
      break;
    }
    WriteChart(key, t, data.errors, boots, out);
  }
  out << "<table class='samples'><thead><tr><th>time (us)</th><th>step</th><th>ranks with errors (counter, overflow bit, tag) and error SMIs</th></tr></thead><tbody>\n";
  for (const ErrorSample &sample : data.errors) {
    out << "<tr><td>" << sample.timeUs << "</td><td>" << Esc(sample.step)
        << (sample.boot > 1 ? " (boot " + std::to_string(sample.boot) + ")" : "") << "</td><td>";
    // Shared by the two loops below, so the separator also falls between the last rank and the
    // first event, and "none" appears only if neither loop wrote anything.
    bool first = true;
    for (const RankState &rank : sample.ranks) {
      // Judged for this sample alone, unlike the charts: a rank that has a chart is missing from
      // the rows where it reads clear.
      if (rank.counter == 0 && !rank.overflow && !rank.tagged) continue;
      out << (first ? "" : "; ") << "n" << unsigned(rank.node) << " ch" << unsigned(rank.channel) << " r"
          << unsigned(rank.logical) << ": " << rank.counter << (rank.overflow ? " OVERFLOW" : "")
          << (rank.tagged ? " TAG d" + std::to_string(rank.device) : "");
      first = false;
    }
    for (const ErrorEvent &event : sample.events) {
      out << (first ? "" : "; ") << "SMI " << event.smi << " n" << unsigned(event.node) << " ch"
          << unsigned(event.channel) << " r" << unsigned(event.logical)
          << (event.kind == ErrorEvent::Kind::Tag ? " tagged d" + std::to_string(event.device) : " overflow found");
      first = false;
    }
    out << (first ? "none" : "") << "</td></tr>\n";
  }
  out << "</tbody></table></section>\n";
}

}  // namespace orvik::tool::report
