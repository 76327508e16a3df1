// The scenario the run played: each step, what it did, and how its expectations came out.
#include "tools/report/Html.h"
#include "tools/report/Sections.h"

namespace orvik::tool::report {

namespace {

// Each step's accesses, folded: the driver's register writes in order, with the handler or
// service slot that made them.
void WriteStepTraces(const ReportData &data, std::ostream &out) {
  for (const ScenarioStep &step : data.steps) {
    if (step.kind == "expect") continue;
    if (step.accesses == 0) {
      out << "<p class='trace'>Step " << step.number << " " << Esc(step.kind)
          << (step.label.empty() ? "" : " [" + Esc(step.label) + "]") << ": the driver made no access.</p>\n";
      continue;
    }
    out << "<details class='trace'><summary>Trace of step " << step.number << " " << Esc(step.kind)
        << (step.label.empty() ? "" : " [" + Esc(step.label) + "]") << ": " << step.accesses
        << (step.accesses == 1 ? " access" : " accesses");
    if (step.trace.size() < step.accesses) out << " (the first " << step.trace.size() << " shown; --trace has all)";
    out << "</summary>\n<table class='trace'><thead><tr><th>#</th><th>time (us)</th><th>access</th><th>where</th>"
           "<th>register or item</th><th>value</th><th>replaced</th><th>from</th></tr></thead><tbody>\n";
    for (const TraceRow &row : step.trace) {
      out << "<tr class='access'><td>" << row.sequence << "</td><td>" << row.timeUs << "</td><td>" << Esc(row.kind)
          << "</td><td>" << Esc(row.place) << "</td><td>" << Esc(row.target) << "</td><td>" << Esc(row.value)
          << "</td><td>" << Esc(row.old) << "</td><td>" << Esc(row.context) << "</td></tr>\n";
    }
    out << "</tbody></table></details>\n";
  }
}

}  // namespace

void WriteScenarioSection(const ReportData &data, std::ostream &out) {
  out << "<section id='scenario'><h2>Scenario</h2>\n<p><b>" << Esc(data.scenarioLabel) << "</b>: " << data.scenarioSteps
      << (data.scenarioSteps == 1 ? " step, " : " steps, ") << data.scenarioChecks << " expectations, ";
  if (data.scenarioFailed == 0 && !data.scenarioStopped) out << "all held.";
  else
    out << "<b>" << data.scenarioFailed << " FAILED</b>"
        << (data.scenarioStopped ? "; a step could not run and the scenario stopped" : "") << ".";
  out << " The sections below show the machine after it.</p>\n<table class='steps'><thead><tr><th>step</th><th>kind</th>"
         "<th>what happened</th><th>expectations</th></tr></thead><tbody>\n";
  for (const ScenarioStep &step : data.steps) {
    out << "<tr" << (step.failed ? " class='failed'" : "") << "><td>" << step.number << "</td><td>" << Esc(step.kind)
        << (step.label.empty() ? "" : " [" + Esc(step.label) + "]") << "</td><td>" << Esc(step.summary) << "</td><td>";
    if (step.checks == 0) out << "-";
    else if (step.failed == 0) out << step.checks << " held";
    else out << step.failed << " of " << step.checks << " FAILED";
    out << "</td></tr>\n";
  }
  out << "</tbody></table>\n";
  WriteStepTraces(data, out);
  out << "</section>\n";
}

}  // namespace orvik::tool::report
