// The page around the sections: one file, its style inline, no script, nothing fetched.
#include <sstream>

#include "tools/report/Html.h"
#include "tools/report/Sections.h"

namespace orvik::tool::report {

namespace {

// The class names here are a contract with the markup the sections write, so rename them on both
// sides. Order matters too: rect.never follows rect.even and rect.odd with equal weight, so a
// patrol row carrying both classes takes the "never" look. The print rules ask the browser to keep
// the background colours.
constexpr const char *kStyle = R"css(
body{font:14px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif;color:#111;background:#fff;margin:0 auto;max-width:1180px;padding:12px 20px}
h1{font-size:22px;margin:8px 0 2px}h2{font-size:18px;border-bottom:2px solid #333;margin:28px 0 8px;padding-bottom:2px}
header p{margin:2px 0;color:#333}header p.verdict{font-size:16px;color:#111;margin:6px 0;padding:4px 8px;border-left:6px solid #333}
header p.verdict.failed{border-left-color:#c00}nav a{margin-right:12px}
table{border-collapse:collapse;margin:8px 0}th,td{border:1px solid #999;padding:3px 6px;text-align:left;vertical-align:top}
thead th{background:#eee}caption{font-weight:bold;text-align:left;padding:4px 0}
svg text{font:11px system-ui,sans-serif;fill:#111}text.in,text.tick,text.cell{text-anchor:middle}text.cell{font-weight:600}
text.row{text-anchor:end}text.tickE{text-anchor:end}text.mark{font-size:10px;font-weight:bold}
svg.band{width:100%;height:auto}figure{margin:10px 0}figcaption{font-weight:bold}
figure.strip>svg{width:100%;max-width:1040px;height:auto}figure.chart{display:inline-block;width:48%;min-width:360px;vertical-align:top}
figure.chart>svg{width:100%;height:auto}svg.chunks{width:100%;max-width:740px;height:auto}
.key{display:inline-block;margin-right:14px;white-space:nowrap}.key svg{vertical-align:middle;width:18px;height:14px}
table.grid td.dimm{min-width:230px}table.grid td.empty{background:repeating-linear-gradient(45deg,#fff 0 6px,#eee 6px 9px);color:#555}
td.dimm .label{font-weight:bold}td.dimm .geo{color:#444;font-size:12px}td.dimm ul{list-style:none;margin:2px 0;padding:0}
.rank{display:block;margin:1px 0;padding:0 4px;border:1px solid #999;border-radius:2px}span.rank{display:inline-block}
.rank.ok{background:#f3fff3}.rank.absent{color:#777;border-style:dashed;background:#fafafa}
.rank.ovf{background:#ffe5d0;border:2px solid #c60}.rank.tag{background:#e0e0ff;border:2px solid #226}
.rank.both{background:#e0e0ff;border:3px double #c60}
tr.failed td{background:#ffe0e0;font-weight:bold}rect.even{fill:#f6f6f6}rect.odd{fill:#ececec}rect.never{fill:#fafafa;stroke:#999;stroke-dasharray:2 2}
.scroll{overflow-x:auto}ul.summary{margin:4px 0}code{background:#f2f2f2;padding:0 3px}
details.trace{margin:4px 0}details.trace summary{cursor:pointer}table.trace td{font-family:monospace;font-size:12px}
@media print{nav{display:none}body{max-width:none;padding:0}section{break-inside:avoid-page}
 *{-webkit-print-color-adjust:exact;print-color-adjust:exact}.scroll{overflow:visible}}
)css";

// The first thing the page says: the scenario's result, or that there was none and how the run
// went.
std::string Verdict(const ReportData &data, bool &failed) {
  // A non-empty label is what marks a run as having a scenario. Its result then decides the
  // verdict alone, and the boot, patrol and saved configuration below are not looked at.
  if (!data.scenarioLabel.empty()) {
    // A stopped scenario fails even when no expectation did: with 3 checks, none failed and a step
    // that could not run, the text says "0 of 3 expectations failed, and a step could not run".
    failed = data.scenarioFailed != 0 || data.scenarioStopped;
    const std::string checks = std::to_string(data.scenarioChecks) + " expectation" +
                               (data.scenarioChecks == 1 ? "" : "s");
    if (!failed)
      return "Scenario held: " +
             (data.scenarioChecks == 0 ? std::string("it has no expectations") : "all " + checks + " held") + ".";
    return "Scenario FAILED: " + std::to_string(data.scenarioFailed) + " of " + checks + " failed" +
           (data.scenarioStopped ? ", and a step could not run" : "") + " (the scenario section shows which).";
  }
  // A rank that is both overflowing and tagged counts in both sums, so the two numbers cannot be
  // added to get a number of ranks.
  size_t overflowing = 0, tagged = 0;
  for (const RankState &rank : data.ranksAfter) overflowing += rank.overflow, tagged += rank.tagged;
  // Only the boot status and a bad CRC on the next boot fail a run without a scenario. Overflowing
  // or tagged ranks and an unfinished patrol are reported in the text but leave the flag false.
  // The CRC result is consulted only when there was a next boot.
  failed = data.bootStatus != "EFI_SUCCESS" || (data.saved.haveNextBoot && !data.saved.nextBootCrcValid);
  std::string run = "No scenario. The run: boot " + data.bootStatus + "; ";
  // The empty walk is tested first, so a patrol without visits is never described as complete or
  // stopped.
  if (data.patrol.visits.empty()) run += "no patrol (" + data.patrol.note + ")";
  else if (data.patrol.complete)
    run += "the patrol walked back to its start in " + std::to_string(data.patrol.smiTimeUs.size()) + " SMIs";
  else run += "the patrol stopped: " + data.patrol.note;
  run += "; " + std::to_string(overflowing) + " rank" + (overflowing == 1 ? "" : "s") + " overflowing, " +
         std::to_string(tagged) + " tagged; ";
  if (!data.saved.haveNextBoot) run += "no next boot";
  else
    run += std::string("the next boot read the saved configuration back") +
           (data.saved.nextBootCrcValid ? " (CRC valid)" : " with a CRC that does not match");
  // The text is plain, not HTML: it contains statuses and notes as they came, and RenderReport
  // escapes the whole sentence once.
  return run + ".";
}

}  // namespace

// Builds the whole page in memory and returns it. The head, patterns and header come first, then
// each section appends its own markup to the same stream.
std::string RenderReport(const ReportData &data) {
  std::ostringstream out;
  // The patterns are written once, ahead of the sections, since every url(#...) fill in the
  // drawings refers to these ids. The style goes in unescaped, as a style element takes raw CSS.
  out << "<!DOCTYPE html>\n<html lang='en'><head><meta charset='utf-8'>\n<title>orvik-ras report: "
      << Esc(data.model.name) << "</title>\n<style>" << kStyle << "</style></head>\n<body>\n"
      << PatternDefs() << "\n";
  bool failed = false;
  // Must run before the header is written, because it also sets the flag that picks the header's
  // "failed" class.
  const std::string verdict = Verdict(data, failed);
  out << "<header><h1>orvik-ras report: " << Esc(data.model.name) << "</h1>\n<p class='verdict"
      << (failed ? " failed" : "") << "'><b>Verdict:</b> " << Esc(verdict) << "</p>\n<p>Platform "
      << Esc(data.platformLabel) << "; driver " << Esc(data.driverLabel) << "; boot " << Esc(data.bootStatus) << "."
      << (data.scenarioLabel.empty() ? "" : " Scenario " + Esc(data.scenarioLabel) + ".") << "</p>\n";
  // Each link needs a section with the same id. The scenario link depends on the same test as the
  // call to WriteScenarioSection below; change both together or the link leads nowhere.
  out << "<nav><a href='#platform'>platform</a>"
      << (data.scenarioLabel.empty() ? "" : "<a href='#scenario'>scenario</a>")
      << "<a href='#address-map'>address map</a><a href='#interleave'>interleave</a>"
         "<a href='#dimms'>DIMMs</a><a href='#patrol'>patrol</a><a href='#errors'>errors</a><a href='#saved-config'>saved "
         "configuration</a></nav></header>\n";
  // Sections are called in the order of the navigation links, which makes it the reading order of
  // the page.
  WritePlatformSection(data, out);
  if (!data.scenarioLabel.empty()) WriteScenarioSection(data, out);
  WriteAddressMapSection(data, out);
  WriteInterleaveSection(data, out);
  WriteDimmGridSection(data, out);
  WritePatrolSection(data, out);
  WriteErrorsSection(data, out);
  WriteSavedConfigSection(data, out);
  out << "</body></html>\n";
  return out.str();
}

}  // namespace orvik::tool::report
