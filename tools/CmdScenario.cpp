// `scenario FILE`: a validation campaign (steps and expectations) run in one booted session.
#include <filesystem>
#include <iostream>

#include "tools/ToolSupport.h"
#include "tools/scenario/ScenarioOptions.h"
#include "tools/scenario/ScenarioRun.h"

namespace orvik::tool {

namespace {

namespace fs = std::filesystem;
using scenario::CheckResult;
using scenario::Expectation;
using scenario::Scenario;
using scenario::Source;
using scenario::StepResult;

std::string SourceText(const Expectation &E) {
  const std::string Node = "node " + std::to_string(E.node);
  const std::string Rank = Node + " channel " + std::to_string(E.channel) + " logical rank " + std::to_string(E.rank);
  switch (E.source) {
    case Source::Record: return "";
    case Source::Register:
      return "register " + Hex(E.csr) + " of " + Node + (E.channel == 0xFF ? "" : " channel " + std::to_string(E.channel)) + " ";
    case Source::Tag: return "tag of " + Rank + " ";
    case Source::Counter: return "counter of " + Rank + " ";
    case Source::PassState: return "pass state of " + Node + " ";
    case Source::Engine: return "engine of " + Node + " ";
    case Source::Variable: return "variable " + E.variable + " ";
  }
  return "";
}

std::string CheckText(const CheckResult &C) {
  const Expectation &E = *C.check;
  const std::string Pointer = E.pointer.empty() ? (E.source == Source::Record ? "the record" : "") : E.pointer;
  std::string Text = SourceText(E) + Pointer + (Pointer.empty() ? "" : " ") + E.op + " " + E.value.dump();
  if (C.held) return Text + ": held";
  return Text + ": FAILED (" + (C.found ? "actual " + C.actual.dump() : C.problem) +
         (C.found && !C.problem.empty() ? "; " + C.problem : "") + ")";
}

nlohmann::ordered_json CheckJson(const CheckResult &C) {
  const Expectation &E = *C.check;
  nlohmann::ordered_json J;
  J["at"] = E.at;
  J["expect"] = E.what;
  J["pointer"] = E.pointer;
  J["op"] = E.op;
  J["expected"] = E.value;
  J["actual"] = C.found ? C.actual : nlohmann::json();
  J["held"] = C.held;
  if (!C.problem.empty()) J["problem"] = C.problem;
  return J;
}

void PrintStep(const StepResult &R, bool Json) {
  const scenario::Step &Step = *R.step;
  if (Json) {
    nlohmann::ordered_json J;
    J["step"] = R.number;
    J["kind"] = Step.kind;
    J["at"] = Step.at;
    if (!Step.label.empty()) J["label"] = Step.label;
    if (!R.error.empty()) J["error"] = R.error;
    if (Step.kind == "expect") {
      J["expectations"] = nlohmann::ordered_json::array();
      for (const CheckResult &C : R.checks) J["expectations"].push_back(CheckJson(C));
    } else if (R.error.empty()) {
      J["record"] = R.record;
    }
    PrintJsonLine(J);
    return;
  }
  // An expectation written inside a step shares its number, shown once.
  std::string Head = Step.inlined ? std::string(4, ' ') : (R.number < 10 ? " " : "") + std::to_string(R.number) + "  ";
  Head += Step.kind;
  Head.resize(std::max<size_t>(Head.size() + 1, 14), ' ');
  if (!Step.label.empty() && !Step.inlined) Head += "[" + Step.label + "] ";
  if (!R.error.empty()) {
    std::cout << Head << "could not run: " << R.error << "\n";
    return;
  }
  if (Step.kind != "expect") {
    std::cout << Head << R.summary << "\n";
    return;
  }
  for (const CheckResult &C : R.checks) std::cout << Head << CheckText(C) << "\n";
}

void RunScenarioCommand(const ToolOptions &Options, const std::string &File) {
  const Scenario S = scenario::LoadScenarioForTool(File);
  const ToolOptions Platform = scenario::PlatformOptions(Options, S);
  std::unique_ptr<session::Session> Session = BootedSession(Platform);
  const std::string Name = S.name.empty() ? fs::path(S.file).stem().string() : S.name;
  if (!Options.json) {
    std::cout << "scenario " << Name << " (" << S.file << ") on " << Session->Emu().Model().name << " ("
              << PlatformLabel(Platform) << ")\n";
  }
  std::vector<std::string> Failures;
  const scenario::RunResult Result = scenario::RunScenario(S, *Session, [&](const StepResult &R) {
    PrintStep(R, Options.json);
    for (const CheckResult &C : R.checks) {
      if (!C.held) Failures.push_back("step " + std::to_string(R.number) + " (" + C.check->at + "): " + CheckText(C));
    }
    if (!R.error.empty()) Failures.push_back("step " + std::to_string(R.number) + " (" + R.step->at + ") could not run");
  });
  if (Options.json) {
    nlohmann::ordered_json J;
    J["scenario"] = Name;
    J["file"] = S.file;
    J["platform"] = Session->Emu().Model().name;
    J["steps"] = Result.steps;
    J["expectations"] = Result.checks;
    J["failed"] = Result.failed;
    J["stopped"] = Result.stopped;
    J["ok"] = Result.Ok();
    PrintJsonLine(J);
  } else {
    std::cout << Result.steps << (Result.steps == 1 ? " step, " : " steps, ") << Result.checks
              << (Result.checks == 1 ? " expectation: " : " expectations: ")
              << (Result.Ok() ? "all held" : std::to_string(Result.failed) + " failed") << "\n";
  }
  if (Result.Ok()) return;
  std::string Message = "scenario " + Name + ":";
  for (const std::string &F : Failures) Message += "\n  " + F;
  throw ToolFailure(Message);
}

void SetUpScenario(CLI::App &App, const ToolOptions &Options) {
  static std::string File;
  CLI::App *Command = App.add_subcommand("scenario", "Run a validation campaign of steps and expectations in one booted session");
  JsonOutputIs(Command, "JSON lines: one object per step, then one final object with the verdict");
  Command->add_option("FILE", File, "scenario file, or the name of a shipped one (scenarios/)")->required();
  Command->footer(
      "Steps: inject, smi, translate, reverse, mailbox, s3, reboot, wait, expect. Exit status 0 when every\n"
      "expectation held, 1 when one failed (each named on stderr), 2 for a bad scenario file.\n"
      "Examples:\n  orvik-ras scenario scenarios/tags-survive-s3.json\n  orvik-ras scenario overflow-storm --json");
  Command->callback([&Options]() { RunScenarioCommand(Options, File); });
}

}  // namespace

ORVIK_TOOL_COMMAND("scenario", SetUpScenario);

}  // namespace orvik::tool
