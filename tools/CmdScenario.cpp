// `scenario FILE`: a validation campaign (steps and expectations) run in one booted session.
#include <chrono>
#include <filesystem>
#include <iostream>

#include "emulator/host/HostFile.h"
#include "tools/ShippedNames.h"
#include "tools/ToolSupport.h"
#include "tools/TraceFile.h"
#include "tools/scenario/JunitReport.h"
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

std::string SourceText(const Expectation &e) {
  const std::string node = "node " + std::to_string(e.node);
  const std::string rank = node + " channel " + std::to_string(e.channel) + " logical rank " + std::to_string(e.rank);
  switch (e.source) {
    case Source::Record: return "";
    case Source::Register:
      return "register " + Hex(e.csr) + " of " + node +
             (e.channel == 0xFF ? "" : " channel " + std::to_string(e.channel)) + " ";
    case Source::Tag: return "tag of " + rank + " ";
    case Source::Counter: return "counter of " + rank + " ";
    case Source::PassState: return "pass state of " + node + " ";
    case Source::Engine: return "engine of " + node + " ";
    case Source::Variable: return "variable " + e.variable + " ";
    case Source::Trace: return "trace " + e.filter.dump() + (e.then.is_null() ? "" : " then " + e.then.dump()) + " ";
  }
  return "";
}

// What an expectation checks, in words.
std::string CheckDescription(const Expectation &e) {
  const std::string pointer = e.pointer.empty() ? (e.source == Source::Record ? "the record" : "") : e.pointer;
  return SourceText(e) + pointer + (pointer.empty() ? "" : " ") + e.op + " " + e.value.dump();
}

std::string CheckText(const CheckResult &c) {
  std::string text = CheckDescription(*c.check);
  if (c.held) return text + ": held";
  return text + ": FAILED (" + (c.found ? "actual " + c.actual.dump() : c.problem) +
         (c.found && !c.problem.empty() ? "; " + c.problem : "") + ")";
}

nlohmann::ordered_json CheckJson(const CheckResult &c) {
  const Expectation &e = *c.check;
  nlohmann::ordered_json j;
  j["at"] = e.at;
  j["expect"] = e.what;
  j["pointer"] = e.pointer;
  j["op"] = e.op;
  j["expected"] = e.value;
  // A value that was not found becomes JSON null, which looks the same as a found null; the
  // problem member, when present, helps to tell them apart.
  j["actual"] = c.found ? c.actual : nlohmann::json();
  j["held"] = c.held;
  if (!c.problem.empty()) j["problem"] = c.problem;
  return j;
}

void PrintStep(const StepResult &r, bool json) {
  const scenario::Step &step = *r.step;
  if (json) {
    nlohmann::ordered_json j;
    j["step"] = r.number;
    j["kind"] = step.kind;
    j["at"] = step.at;
    if (!step.label.empty()) j["label"] = step.label;
    if (!r.error.empty()) j["error"] = r.error;
    // An expect step carries its checks and the other kinds carry their record. The record is left
    // out when the step could not run, and the error member stands in its place.
    if (step.kind == "expect") {
      j["expectations"] = nlohmann::ordered_json::array();
      for (const CheckResult &c : r.checks) j["expectations"].push_back(CheckJson(c));
    } else if (r.error.empty()) {
      j["record"] = r.record;
    }
    PrintJsonLine(j);
    return;
  }
  // An expectation written inside a step shares its number, shown once.
  std::string head = step.inlined ? std::string(4, ' ') : (r.number < 10 ? " " : "") + std::to_string(r.number) + "  ";
  head += step.kind;
  // Pads to 14 characters so that the texts line up, but keeps at least one space after the kind:
  // "12  inject" is 10 characters and gets four spaces, " 3  translate" is 13 and gets one.
  head.resize(std::max<size_t>(head.size() + 1, 14), ' ');
  if (!step.label.empty() && !step.inlined) head += "[" + step.label + "] ";
  if (!r.error.empty()) {
    std::cout << head << "could not run: " << r.error << "\n";
    return;
  }
  if (step.kind != "expect") {
    std::cout << head << r.summary << "\n";
    return;
  }
  // Each check gets its own line with the same head, so an expect step with three checks repeats
  // its number three times.
  for (const CheckResult &c : r.checks) std::cout << head << CheckText(c) << "\n";
}

// The test case of one expectation: named by its step and what it checks, failing with the
// expected and the actual value.
void AddJunitCase(scenario::JunitReport &junit, const StepResult &r, const CheckResult &c, double seconds) {
  const scenario::Step &step = *r.step;
  const std::string name = "step " + std::to_string(r.number) + (step.label.empty() ? "" : " [" + step.label + "]") +
                           ": " + CheckDescription(*c.check);
  std::string failure, text;
  if (!c.held) {
    const std::string actual = c.found ? c.actual.dump() : "nothing (" + c.problem + ")";
    failure = "expected " + c.check->op + " " + c.check->value.dump() + ", actual " + actual;
    text = "expectation " + c.check->at + " in " + step.at + "\nexpected: " + c.check->op + " " +
           c.check->value.dump() + "\nactual: " + actual + (c.problem.empty() ? "" : "\n" + c.problem) + "\n";
  }
  junit.AddCase(name, c.check->at, failure, text, false, seconds);
}

// What a stopped scenario left unchecked, so its counts are never read as the whole file's.
std::string NotRun(const Scenario &s, const scenario::RunResult &result) {
  size_t steps = s.steps.empty() ? 0 : s.steps.back().number, checks = 0;
  for (const scenario::Step &step : s.steps) {
    if (auto *expect = std::get_if<scenario::ExpectStep>(&step.action)) checks += expect->checks.size();
  }
  return "stopped at step " + std::to_string(result.steps) +
         ", which could not run: " + std::to_string(steps - result.steps) + " of the file's " + std::to_string(steps) +
         " steps and " + std::to_string(checks - result.checks) + " of its " + std::to_string(checks) +
         " expectations not run";
}

void RunScenarioCommand(const ToolOptions &options, const std::string &file, const std::string &junitFile) {
  const Scenario s = scenario::LoadScenarioForTool(file);
  const ToolOptions platform = scenario::PlatformOptions(options, s);
  if (!s.trace.empty()) StartTraceFile(s.trace);
  std::unique_ptr<session::Session> session = BootedSession(platform, scenario::EmulatorOptionsOf(s));
  const std::string name = s.name.empty() ? fs::path(s.file).stem().string() : s.name;
  if (!options.json) {
    std::cout << "scenario " << name << " (" << s.file << ") on " << session->Emu().Model().name << " ("
              << PlatformLabel(platform) << ")\n";
  }
  std::vector<std::string> failures;
  scenario::JunitReport junit(name, s.file, session->Emu().Model().name);
  const auto started = std::chrono::steady_clock::now();
  auto last = started;
  const scenario::RunResult result = scenario::RunScenario(s, *session, [&](const StepResult &r) {
    PrintStep(r, options.json);
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - last).count();
    last = now;
    for (const CheckResult &c : r.checks) AddJunitCase(junit, r, c, seconds / double(r.checks.size()));
    if (!r.error.empty()) {
      junit.AddCase("step " + std::to_string(r.number) + " " + r.step->kind + " could not run", r.step->at, r.error,
                    "step " + r.step->at + ": " + r.error + "\n", true, seconds);
    }
    for (const CheckResult &c : r.checks) {
      if (!c.held) failures.push_back("step " + std::to_string(r.number) + " (" + c.check->at + "): " + CheckText(c));
    }
    if (!r.error.empty())
      failures.push_back("step " + std::to_string(r.number) + " (" + r.step->at + ") could not run: " + r.error);
  });
  if (!junitFile.empty()) {
    emu::WriteOutputFile(junitFile,
                         junit.Xml(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()));
  }
  if (options.json) {
    nlohmann::ordered_json j;
    j["scenario"] = name;
    j["file"] = s.file;
    j["platform"] = session->Emu().Model().name;
    j["steps"] = result.steps;
    j["expectations"] = result.checks;
    j["failed"] = result.failed;
    j["stopped"] = result.stopped;
    j["ok"] = result.Ok();
    PrintJsonLine(j);
  } else {
    std::cout << result.steps << (result.steps == 1 ? " step, " : " steps, ") << result.checks
              << (result.checks == 1 ? " expectation: " : " expectations: ")
              << (result.Ok() ? "all held" : std::to_string(result.failed) + " failed");
    if (result.stopped) std::cout << "; " << NotRun(s, result);
    std::cout << "\n";
  }
  if (result.Ok()) return;
  std::string message = "scenario " + name + ":";
  for (const std::string &f : failures) message += "\n  " + f;
  throw ToolFailure(message);
}

void SetUpScenario(CLI::App &app, const ToolOptions &options) {
  static std::string file, junit;
  static bool list = false;
  CLI::App *command =
      app.add_subcommand("scenario", "Run a validation campaign of steps and expectations in one booted session");
  JsonOutputIs(command, "JSON lines: one object per step, then one final object with the verdict");
  command->add_option("FILE", file, "scenario file, or the name of a shipped one (scenarios/)");
  command->add_flag("--list", list, "list the shipped scenarios with their descriptions instead of running one");
  command->add_option("--junit", junit,
                      "also write JUnit XML to this file (- for stdout): a test case per expectation, failures with "
                      "expected and actual");
  command->footer(
      "Steps: inject, smi, translate, reverse, mailbox, call, s3, reboot, wait, fault, hold, expect.\n"
      "Exit status 0 when every expectation held, 1 when one failed (each named on stderr), 2 for a bad\n"
      "scenario file.\n"
      "Examples:\n  orvik-ras scenario scenarios/tags-survive-s3.json\n  orvik-ras scenario overflow-storm --json\n"
      "  orvik-ras scenario overflow-storm --junit results.xml\n  orvik-ras scenario --list");
  command->callback([&options]() {
    if (list && !file.empty()) throw UsageError("scenario: give a FILE or --list, not both");
    if (list) return PrintShipped(ShippedScenarios(), options.json);
    if (file.empty())
      throw UsageError("scenario: a FILE (or a shipped name) is required; --list lists the shipped ones");
    RunScenarioCommand(options, file, junit);
  });
}

}  // namespace

ORVIK_TOOL_COMMAND("scenario", SetUpScenario);

}  // namespace orvik::tool
