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

struct SmiArgs {
  unsigned count = 1;
  bool noStart = false;
};

std::string PassStateText(uint16_t State) {
  switch (State) {
    case PASS_STATE_A: return "256 (pass A next)";
    case PASS_STATE_B: return "16 (pass B next)";
    case PASS_STATE_C: return "1 (pass C next: restore)";
    case PASS_STATE_UNARMED: return "0 (not armed)";
    default: return std::to_string(State);
  }
}

void PrintStep(const session::SmiStepRecord &Step) {
  std::cout << "SMI " << Step.index << " at " << Step.timeUs << " us: ";
  if (!Step.engineDone) {
    std::cout << "no engine at work, plain SMI\n";
  } else {
    std::cout << "engine done on";
    for (const auto &V : Step.finished) std::cout << " node " << +V.node << " (channel " << +V.channel << " rank " << +V.rank << ")";
    std::cout << "\n";
  }
  for (const session::EngineNodeState &N : Step.nodes) {
    std::cout << "  node " << +N.node << ": pass state " << PassStateText(N.passState) << ", engine "
              << (N.working ? "restarted at" : "stopped at") << " channel " << +N.channel << " rank " << +N.rank
              << ", ENGINE_CONTROL " << Hex(N.control) << "\n";
  }
  for (const auto &Record : Step.errorSmis) std::cout << ErrorSmiText(Record, "  ");
}

void RunSmi(const ToolOptions &Options, const SmiArgs &Args) {
  std::unique_ptr<session::Session> Session = BootedSession(Options);
  session::SmiRequest Request;
  Request.count = Args.count;
  Request.startEngines = !Args.noStart;
  const session::SmiRecord Record = Session->Smi(Request);

  if (Options.json) {
    for (const auto &Step : Record.smis) PrintJsonLine(SmiStepJson(Step));
    return;
  }
  std::cout << "platform: " << Session->Emu().Model().name << " (" << PlatformLabel(Options) << ")\n";
  for (uint8_t Node : Record.started) std::cout << "started the maintenance engine of node " << +Node << "\n";
  for (const session::EngineNodeState &N : Record.before) {
    std::cout << "node " << +N.node << ": pass state " << PassStateText(N.passState) << ", engine "
              << (N.working ? "working on" : "stopped at") << " channel " << +N.channel << " rank " << +N.rank << "\n";
  }
  for (const auto &Step : Record.smis) PrintStep(Step);
}

void SetUpSmi(CLI::App &App, const ToolOptions &Options) {
  auto Args = std::make_shared<SmiArgs>();
  CLI::App *Smi = App.add_subcommand(
      "smi", "Run SMIs one by one (maintenance-engine done events) and show each node's engine position and pass state");
  JsonOutputIs(Smi, "JSON lines: one object per SMI");
  AddNumberOption(Smi, "--count", Args->count, "SMIs to run", 1, 100000);
  Smi->add_flag("--no-start", Args->noStart, "leave engines the platform left stopped as they are");
  Smi->footer("Engines that are not running after boot are started first at their position, as boot\n"
              "firmware starts its patrol. Each SMI then advances virtual time until an engine finishes\n"
              "its rank; with no engine at work a plain SMI is raised.\n"
              "Example:\n  orvik-ras smi --count 4\n  orvik-ras smi --platform platforms/engine-handler.json --count 2 --json");
  Smi->callback([&Options, Args]() { RunSmi(Options, *Args); });
}

}  // namespace

ORVIK_TOOL_COMMAND("smi", SetUpSmi);

}  // namespace orvik::tool
