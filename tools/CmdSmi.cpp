// `smi`: SMIs one at a time (the maintenance engine's done events), with the engine position
// and the pass state of every node after each.
#include <iostream>

#include "driver/ras/MaintenanceEngine.h"
#include "tools/RasReport.h"
#include "tools/NumberOption.h"
#include "tools/RecordJson.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

// Runs a requested number of SMIs on a booted session and shows, after each, which engines
// finished and where each node's engine and pass state now stand. The session does the whole run
// first and returns one record; the code here only turns that record into text or JSON lines. Text
// output begins with the engines that were started and the state before the first SMI, so that
// every later position has something to be compared with.
struct SmiArgs {
  unsigned count = 1;
  bool noStart = false;
};

// A state without a name of its own is printed as the bare number, so an unexpected value stays
// visible.
std::string PassStateText(uint16_t state) {
  switch (state) {
    case PASS_STATE_A: return "256 (pass A next)";
    case PASS_STATE_B: return "16 (pass B next)";
    case PASS_STATE_C: return "1 (pass C next: restore)";
    case PASS_STATE_UNARMED: return "0 (not armed)";
    default: return std::to_string(state);
  }
}

void PrintStep(const session::SmiStepRecord &step) {
  std::cout << "SMI " << step.index << " at " << step.timeUs << " us: ";
  // Without a finished engine the SMI was a plain one, and there is no finished rank to list.
  if (!step.engineDone) {
    std::cout << "no engine at work, plain SMI\n";
  } else {
    std::cout << "engine done on";
    // The unary plus, here and below, promotes small integers to int; a uint8_t would otherwise be
    // streamed as a character.
    for (const auto &v : step.finished)
      std::cout << " node " << +v.node << " (channel " << +v.channel << " rank " << +v.rank << ")";
    std::cout << "\n";
  }
  // Every node in the record is listed, not just those whose engine finished. A working engine is
  // called "restarted" because this state is taken after the SMI.
  for (const session::EngineNodeState &n : step.nodes) {
    std::cout << "  node " << +n.node << ": pass state " << PassStateText(n.passState) << ", engine "
              << (n.working ? "restarted at" : "stopped at") << " channel " << +n.channel << " rank " << +n.rank
              << ", ENGINE_CONTROL " << Hex(n.control) << "\n";
  }
  for (const auto &record : step.errorSmis) std::cout << ErrorSmiText(record, "  ");
}

void RunSmi(const ToolOptions &options, const SmiArgs &args) {
  std::unique_ptr<session::Session> session = BootedSession(options);
  session::SmiRequest request;
  request.count = args.count;
  // The flag is negative and the request positive, so the default is to start stopped engines.
  request.startEngines = !args.noStart;
  // Returns after the last SMI, so nothing appears until all of them have run, in JSON mode too.
  const session::SmiRecord record = session->Smi(request);

  if (options.json) {
    // JSON holds the SMIs alone; the started engines and the state before the first SMI appear
    // only in text.
    for (const auto &step : record.smis) PrintJsonLine(SmiStepJson(step));
    return;
  }
  std::cout << "platform: " << session->Emu().Model().name << " (" << PlatformLabel(options) << ")\n";
  for (uint8_t node : record.started) std::cout << "started the maintenance engine of node " << +node << "\n";
  for (const session::EngineNodeState &n : record.before) {
    std::cout << "node " << +n.node << ": pass state " << PassStateText(n.passState) << ", engine "
              << (n.working ? "working on" : "stopped at") << " channel " << +n.channel << " rank " << +n.rank << "\n";
  }
  for (const auto &step : record.smis) PrintStep(step);
}

void SetUpSmi(CLI::App &app, const ToolOptions &options) {
  // The callback's copy of the pointer keeps the bound options alive after this function returns.
  auto args = std::make_shared<SmiArgs>();
  CLI::App *smi = app.add_subcommand(
      "smi",
      "Run SMIs one by one (maintenance-engine done events) and show each node's engine position and pass state");
  JsonOutputIs(smi, "JSON lines: one object per SMI");
  // At least one SMI is required, so the loop over the record has something to print.
  AddNumberOption(smi, "--count", args->count, "SMIs to run", 1, 100000);
  smi->add_flag("--no-start", args->noStart, "leave engines the platform left stopped as they are");
  smi->footer(
      "Engines that are not running after boot are started first at their position, as boot\n"
      "firmware starts its patrol. Each SMI then advances virtual time until an engine finishes\n"
      "its rank; with no engine at work a plain SMI is raised.\n"
      "Example:\n  orvik-ras smi --count 4\n  orvik-ras smi --platform platforms/engine-handler.json --count 2 --json");
  smi->callback([&options, args]() { RunSmi(options, *args); });
}

}  // namespace

ORVIK_TOOL_COMMAND("smi", SetUpSmi);

}  // namespace orvik::tool
