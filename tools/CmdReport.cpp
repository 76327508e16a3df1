// `report --html FILE`: one self-contained page that draws the platform, its address map, the
// interleave, the DIMMs, the patrol, the errors and the saved configuration of one run, or of
// a scenario's campaign run in the same session.
#include <iostream>
#include <optional>

#include "emulator/HostFile.h"
#include "tools/NumberOption.h"
#include "tools/ToolSupport.h"
#include "tools/report/Collect.h"
#include "tools/report/Sections.h"
#include "tools/scenario/ScenarioOptions.h"
#include "tools/scenario/ScenarioRun.h"

namespace orvik::tool {

namespace {

struct ReportArgs {
  std::string html;
  std::string scenario;
  uint64_t stripBytes = 16384;
  std::optional<uint64_t> stripAt;
};

// "/errorSmis/0/nodes/0/tagged == 1: FAILED (actual 0)"
std::string CheckLine(const scenario::CheckResult &Check) {
  const scenario::Expectation &E = *Check.check;
  std::string Text = (E.pointer.empty() ? std::string("the value") : E.pointer) + " " + E.op + " " + E.value.dump();
  if (Check.held) return Text + ": held";
  return Text + ": FAILED (" + (Check.found ? "actual " + Check.actual.dump() : Check.problem) + ")";
}

report::ScenarioStep StepLine(const scenario::StepResult &Step) {
  report::ScenarioStep Line;
  Line.number = Step.number;
  Line.kind = Step.step->kind;
  Line.label = Step.step->label;
  Line.summary = Step.error.empty() ? Step.summary : "could not run: " + Step.error;
  for (const scenario::CheckResult &Check : Step.checks) {
    Line.checks++;
    Line.failed += Check.held ? 0 : 1;
    Line.summary += (Line.summary.empty() ? "" : "; ") + CheckLine(Check);
  }
  return Line;
}

// Runs the scenario's steps on the session, sampling the ranks after each step.
void RunCampaign(const scenario::Scenario &Campaign, session::Session &Session, report::ReportData &Data) {
  report::ErrorTimeline Timeline;
  Timeline.Take(Session, "boot");
  bool Injected = false;
  const scenario::RunResult Result = scenario::RunScenario(Campaign, Session, [&](const scenario::StepResult &Step) {
    Data.steps.push_back(StepLine(Step));
    if (Step.step->kind == "expect") return;
    Injected = Injected || Step.step->kind == "inject";
    Timeline.Take(Session, "step " + std::to_string(Step.number) + " " + Step.step->kind +
                               (Step.step->label.empty() ? "" : " [" + Step.step->label + "]"));
  });
  if (Injected) Data.errors = Timeline.Samples();
  Data.scenarioChecks = Result.checks;
  Data.scenarioFailed = Result.failed;
  Data.scenarioStopped = Result.stopped;
}

report::ReportData Collect(const ToolOptions &Options, const ReportArgs &Args) {
  std::optional<scenario::Scenario> Campaign;
  ToolOptions Platform = Options;
  if (!Args.scenario.empty()) {
    Campaign = scenario::LoadScenarioForTool(Args.scenario);
    Platform = scenario::PlatformOptions(Options, *Campaign);
  }
  std::unique_ptr<session::Session> Session = BootedSession(Platform);
  report::ReportData Data;
  Data.model = Session->Emu().Model();
  Data.platformLabel = PlatformLabel(Platform);
  Data.driverLabel = Options.imageFile.empty() ? "linked library" : "image " + Options.imageFile;
  Data.bootStatus = EfiStatusName(Session->LastBoot().entryStatus);
  Data.band = report::CollectAddressBand(Data.model);
  Data.stripBytes = Args.stripBytes;
  Data.stripAt = Args.stripAt;
  Data.strips = report::CollectStrips(*Session, Data.band, Args.stripBytes, Args.stripAt);
  if (Campaign) {
    Data.scenarioLabel = (Campaign->name.empty() ? Args.scenario : Campaign->name) + " (" + Campaign->file + ")";
    RunCampaign(*Campaign, *Session, Data);
  }
  Data.patrol = report::WalkPatrol(*Session);
  Data.ranksAfter = report::CollectRanks(*Session);
  Data.saved = report::EnterS3AndReboot(*Session);
  return Data;
}

void SetUpReport(CLI::App &App, const ToolOptions &Options) {
  auto Args = std::make_shared<ReportArgs>();
  CLI::App *Report = App.add_subcommand(
      "report", "Write one self-contained HTML page: platform, address map, interleave, DIMMs, patrol, errors, saved configuration");
  Report->add_option("--html", Args->html, "the page to write (- for standard output)")->required();
  Report->add_option("--scenario", Args->scenario, "run this scenario (a file, or a shipped scenario's name) first and draw its errors");
  AddNumberOption(Report, "--strip-bytes", Args->stripBytes, "bytes the interleave strip draws of each range (64-byte lines)",
                  64, 65536);
  Report->add_option_function<std::string>(
      "--strip-at", [Args](const std::string &Text) { Args->stripAt = ParseNumberArgument("--strip-at", Text, 0, UINT64_MAX); },
      "draw one strip from this address instead of one at the start of every range")->type_name("ADDR");
  Report->footer("The run boots the platform, translates the start of every range, plays the scenario when one is\n"
                 "given, walks the maintenance engines through one full patrol, enters S3 and boots once more.\n"
                 "With a scenario whose expectations fail the page is written and the exit status is 1.\n"
                 "Example:\n  orvik-ras report --html report.html\n"
                 "  orvik-ras report --html storm.html --scenario overflow-storm\n"
                 "  orvik-ras report --html four.html --platform platforms/four-socket-3dpc.json\n"
                 "  orvik-ras report --html start.html --strip-at 0x100000000 --strip-bytes 4096");
  Report->callback([&Options, Args]() {
    const report::ReportData Data = Collect(Options, *Args);
    const std::string Page = report::RenderReport(Data);
    emu::WriteOutputFile(Args->html, Page);
    if (Args->html != "-") std::cout << Args->html << ": " << Page.size() << " bytes\n";
    if (Data.scenarioFailed != 0 || Data.scenarioStopped) {
      throw ToolFailure("the scenario did not pass: " + std::to_string(Data.scenarioFailed) + " of " +
                        std::to_string(Data.scenarioChecks) + " expectations failed" +
                        (Data.scenarioStopped ? ", a step could not run" : "") + " (the page shows which)");
    }
  });
}

}  // namespace

ORVIK_TOOL_COMMAND("report", SetUpReport);

}  // namespace orvik::tool
