// The scenario the run played: each step, what it did, and how its expectations came out.
#include "tools/report/Html.h"
#include "tools/report/Sections.h"

namespace orvik::tool::report {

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
  out << "</tbody></table></section>\n";
}

}  // namespace orvik::tool::report
