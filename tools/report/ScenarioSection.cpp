// The scenario the run played: each step, what it did, and how its expectations came out.
#include "tools/report/Html.h"
#include "tools/report/Sections.h"

namespace orvik::tool::report {

void WriteScenarioSection(const ReportData &Data, std::ostream &Out) {
  Out << "<section id='scenario'><h2>Scenario</h2>\n<p><b>" << Esc(Data.scenarioLabel) << "</b>: " << Data.steps.size()
      << " steps, " << Data.scenarioChecks << " expectations, ";
  if (Data.scenarioFailed == 0 && !Data.scenarioStopped) Out << "all held.";
  else Out << "<b>" << Data.scenarioFailed << " FAILED</b>" << (Data.scenarioStopped ? "; a step could not run and the scenario stopped" : "") << ".";
  Out << " The sections below show the machine after it.</p>\n<table class='steps'><thead><tr><th>step</th><th>kind</th>"
         "<th>what happened</th><th>expectations</th></tr></thead><tbody>\n";
  for (const ScenarioStep &Step : Data.steps) {
    Out << "<tr" << (Step.failed ? " class='failed'" : "") << "><td>" << Step.number << "</td><td>" << Esc(Step.kind)
        << (Step.label.empty() ? "" : " [" + Esc(Step.label) + "]") << "</td><td>" << Esc(Step.summary) << "</td><td>";
    if (Step.checks == 0) Out << "-";
    else if (Step.failed == 0) Out << Step.checks << " held";
    else Out << Step.failed << " of " << Step.checks << " FAILED";
    Out << "</td></tr>\n";
  }
  Out << "</tbody></table></section>\n";
}

}  // namespace orvik::tool::report
