// `report --html FILE`: one self-contained page that draws the platform, its address map, the
// interleave, the DIMMs, the patrol, the errors and the saved configuration of one run, or of
// a scenario's campaign run in the same session.
#include <iostream>
#include <optional>

#include "emulator/host/HostFile.h"
#include "tools/NumberOption.h"
#include "tools/ToolSupport.h"
#include "tools/report/Collect.h"
#include "tools/report/Sections.h"
#include "tools/TraceFile.h"
#include "tools/scenario/ScenarioOptions.h"
#include "tools/scenario/ScenarioRun.h"

namespace orvik::tool {

namespace {

// Boots one session, optionally plays a scenario on it, and renders what it gathered as a single
// HTML page. Collect fills the report data in stages on the same session, and each stage sees the
// state the previous ones left, so their order is part of the result. RunCampaign turns every
// scenario step into a row through StepLine and CheckLine and samples the ranks along the way. The
// callback writes the page first and only then reports a failed scenario.
struct ReportArgs {
  std::string html;
  std::string scenario;
  // The default draws 256 lines of 64 bytes; the option accepts 64 to 65536.
  uint64_t stripBytes = 16384;
  // Optional because address 0 is a valid choice; when unset, a strip is drawn at the start of
  // every range.
  std::optional<uint64_t> stripAt;
};

// "/errorSmis/0/nodes/0/tagged == 1: FAILED (actual 0)"
std::string CheckLine(const scenario::CheckResult &check) {
  const scenario::Expectation &e = *check.check;
  std::string text = (e.pointer.empty() ? std::string("the value") : e.pointer) + " " + e.op + " " + e.value.dump();
  if (check.held) return text + ": held";
  // A failed check either found a value, which is shown as the actual one, or found none, and then
  // the problem text explains why.
  return text + ": FAILED (" + (check.found ? "actual " + check.actual.dump() : check.problem) + ")";
}

// Builds one row from a step: its error replaces the summary when it could not run, and each check
// is then appended after "; ". A step with two checks, one of them failed, ends with checks 2 and
// failed 1.
report::ScenarioStep StepLine(const scenario::StepResult &step) {
  report::ScenarioStep line;
  line.number = step.number;
  line.kind = step.step->kind;
  line.label = step.step->label;
  line.summary = step.error.empty() ? step.summary : "could not run: " + step.error;
  report::CollectStepTrace(step.trace, step.traceDropped, line);
  for (const scenario::CheckResult &check : step.checks) {
    line.checks++;
    line.failed += check.held ? 0 : 1;
    line.summary += (line.summary.empty() ? "" : "; ") + CheckLine(check);
  }
  return line;
}

// Runs the scenario's steps on the session, sampling the ranks after each step.
void RunCampaign(const scenario::Scenario &campaign, session::Session &session, report::ReportData &data) {
  report::ErrorTimeline timeline;
  // The sample before the first step is the baseline for the later ones.
  timeline.Take(session, "boot");
  bool injected = false;
  const scenario::RunResult result = scenario::RunScenario(campaign, session, [&](const scenario::StepResult &step) {
    // An expect written inside a step is part of that step: one row, as `scenario` counts it.
    report::ScenarioStep line = StepLine(step);
    // The row is merged only when it directly follows the step with the same number; otherwise it
    // gets a row of its own. If step 3 has one check and its inlined expect adds two, row 3 ends
    // with three.
    if (step.step->inlined && !data.steps.empty() && data.steps.back().number == line.number) {
      report::ScenarioStep &row = data.steps.back();
      row.checks += line.checks;
      row.failed += line.failed;
      if (!line.summary.empty()) row.summary += (row.summary.empty() ? "" : "; ") + line.summary;
    } else {
      data.steps.push_back(line);
    }
    // An expect gets its row above but no sample in the timeline.
    if (step.step->kind == "expect") return;
    injected = injected || step.step->kind == "inject";
    // A step 3 of kind "inject" labelled "burst" is sampled as "step 3 inject [burst]" with the
    // short name "burst"; without a label these are "step 3 inject" and "inject".
    timeline.Take(session,
                  "step " + std::to_string(step.number) + " " + step.step->kind +
                      (step.step->label.empty() ? "" : " [" + step.step->label + "]"),
                  step.number, step.step->label.empty() ? step.step->kind : step.step->label);
  });
  // Without an inject step the samples are discarded and the error data stays as it was.
  if (injected) data.errors = timeline.Samples();
  data.scenarioSteps = result.steps;
  data.scenarioChecks = result.checks;
  data.scenarioFailed = result.failed;
  data.scenarioStopped = result.stopped;
}

report::ReportData Collect(const ToolOptions &options, const ReportArgs &args) {
  std::optional<scenario::Scenario> campaign;
  // A copy, because a scenario can replace the platform options while the caller's stay untouched.
  ToolOptions platform = options;
  if (!args.scenario.empty()) {
    campaign = scenario::LoadScenarioForTool(args.scenario);
    platform = scenario::PlatformOptions(options, *campaign);
    // Comes before BootedSession, so tracing has been started by the time the session boots.
    if (!campaign->trace.empty()) StartTraceFile(campaign->trace);
  }
  std::unique_ptr<session::Session> session =
      BootedSession(platform, campaign ? scenario::EmulatorOptionsOf(*campaign) : emu::EmulatorOptions{});
  report::ReportData data;
  data.model = session->Emu().Model();
  data.platformLabel = PlatformLabel(platform);
  data.driverLabel = options.imageFile.empty() ? "linked library" : "image " + options.imageFile;
  data.bootStatus = EfiStatusName(session->LastBoot().entryStatus);
  data.band = report::CollectAddressBand(data.model);
  data.stripBytes = args.stripBytes;
  data.stripAt = args.stripAt;
  // Taken before the scenario runs, so the strips reflect the session as it was after boot.
  data.strips = report::CollectStrips(*session, data.band, args.stripBytes, args.stripAt);
  if (campaign) {
    data.scenarioLabel = (campaign->name.empty() ? args.scenario : campaign->name) + " (" + campaign->file + ")";
    RunCampaign(*campaign, *session, data);
  }
  // The patrol follows the scenario so that it walks over whatever the steps left behind, and the
  // ranks are read after it. Entering S3 and rebooting must stay last, since the stages above read
  // the session as it was before that reboot.
  data.patrol = report::WalkPatrol(*session);
  data.ranksAfter = report::CollectRanks(*session);
  data.saved = report::EnterS3AndReboot(*session);
  return data;
}

void SetUpReport(CLI::App &app, const ToolOptions &options) {
  // Shared by the callbacks, which run after this function has returned.
  auto args = std::make_shared<ReportArgs>();
  CLI::App *report = app.add_subcommand(
      "report",
      "Write one self-contained HTML page: platform, address map, interleave, DIMMs, patrol, errors, saved configuration");
  // The page is the output; there is no JSON form, so --json is refused.
  TakesGlobalOptions(report, {"--platform", "--nvram", "--image", "--linked", "--no-wait", "--trace"});
  report->add_option("--html", args->html, "the page to write (- for standard output)")->required()->type_name("FILE");
  report
      ->add_option("--scenario", args->scenario,
                   "run this scenario (a file, or a shipped scenario's name) first and draw its errors")
      ->type_name("FILE");
  AddNumberOption(report, "--strip-bytes", args->stripBytes,
                  "bytes the interleave strip draws of each range (64-byte lines)", 64, 65536);
  // Set through a function because the target is an optional: it stays unset unless the option is
  // given. Any 64-bit address is accepted, 0 included.
  report
      ->add_option_function<std::string>(
          "--strip-at",
          [args](const std::string &text) { args->stripAt = ParseNumberArgument("--strip-at", text, 0, UINT64_MAX); },
          "draw one strip from this address instead of one at the start of every range")
      ->type_name("ADDR");
  report->footer("The run boots the platform, translates the start of every range, plays the scenario when one is\n"
                 "given, walks the maintenance engines through one full patrol, enters S3 and boots once more.\n"
                 "With a scenario whose expectations fail the page is written and the exit status is 1.\n"
                 "Example:\n  orvik-ras report --html report.html\n"
                 "  orvik-ras report --html storm.html --scenario overflow-storm\n"
                 "  orvik-ras report --html four.html --platform platforms/four-socket-3dpc.json\n"
                 "  orvik-ras report --html start.html --strip-at 0x100000000 --strip-bytes 4096");
  report->callback([&options, args]() {
    const report::ReportData data = Collect(options, *args);
    const std::string page = report::RenderReport(data);
    emu::WriteOutputFile(args->html, page);
    // With "-" the page itself goes to standard output, so the size line is left out to keep it
    // from mixing with the HTML.
    if (args->html != "-") std::cout << args->html << ": " << page.size() << " bytes\n";
    // Thrown after the page is written, so a failing scenario still leaves a page to look at. A
    // stopped run fails too, even when no expectation did.
    if (data.scenarioFailed != 0 || data.scenarioStopped) {
      throw ToolFailure("the scenario did not pass: " + std::to_string(data.scenarioFailed) + " of " +
                        std::to_string(data.scenarioChecks) + " expectations failed" +
                        (data.scenarioStopped ? ", a step could not run" : "") + " (the page shows which)");
    }
  });
}

}  // namespace

ORVIK_TOOL_COMMAND("report", SetUpReport);

}  // namespace orvik::tool
