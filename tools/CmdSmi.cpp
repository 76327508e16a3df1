// `smi`: SMIs one at a time (the maintenance engine's done events), with the engine position
// and the pass state of every node after each.
#include <iostream>

#include "driver/ras/MaintenanceEngine.h"
#include "driver/ras/RasRegisters.h"
#include "emulator/hw/MaintenanceEngine.h"
#include "emulator/hw/RankErrorHardware.h"
#include "tools/RasReport.h"
#include "tools/NumberOption.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

struct SmiArgs {
  unsigned count = 1;
  bool noStart = false;
};

struct NodeEngine {
  uint8_t node;
  uint16_t passState;
  uint8_t channel;
  uint8_t rank;
  uint32_t control;
  bool working;
};

std::vector<NodeEngine> EngineNodes(emu::Emulator &Emu) {
  std::vector<NodeEngine> Out;
  emu::MaintenanceEngine &Engine = *emu::MaintenanceEngineOf(Emu);
  for (uint8_t Node = 0; Node < ENGINE_NODES; Node++) {
    const emu::NodeModel *Info = Emu.Model().Node(Node);
    if (Info == nullptr || Info->enabled == 0) continue;
    uint32_t High = Emu.Registers().Peek({Node, 0xFF, CSR_ENGINE_POSITION_HIGH});
    Out.push_back({Node, ORVIK_DRIVER_VARIABLE(Emu, mPassState)[Node],
                   (uint8_t)((High >> ENGINE_POSITION_CHANNEL_SHIFT) & ENGINE_POSITION_CHANNEL_MASK),
                   (uint8_t)((High >> ENGINE_POSITION_RANK_SHIFT) & ENGINE_POSITION_RANK_MASK),
                   Emu.Registers().Peek({Node, 0xFF, CSR_ENGINE_CONTROL}), Engine.Working(Node)});
  }
  return Out;
}

std::string PassStateText(uint16_t State) {
  switch (State) {
    case PASS_STATE_A: return "256 (pass A next)";
    case PASS_STATE_B: return "16 (pass B next)";
    case PASS_STATE_C: return "1 (pass C next: restore)";
    case PASS_STATE_UNARMED: return "0 (not armed)";
    default: return std::to_string(State);
  }
}

// Engines the platform left stopped are started where they stand, as boot firmware starts
// its patrol.
std::vector<uint8_t> StartEngines(emu::Emulator &Emu) {
  std::vector<uint8_t> Started;
  for (const NodeEngine &N : EngineNodes(Emu)) {
    if (N.working || (N.control & ENGINE_CONTROL_RUN) != 0) continue;
    Emu.Registers().Write({N.node, 0xFF, CSR_ENGINE_CONTROL}, N.control | ENGINE_CONTROL_RUN);
    Started.push_back(N.node);
  }
  return Started;
}

void RunSmi(const ToolOptions &Options, const SmiArgs &Args) {
  BootedPlatform Booted = BootPlatformOrFail(Options);
  emu::Emulator &Emu = *Booted.emulator;
  emu::MaintenanceEngine &Engine = *emu::MaintenanceEngineOf(Emu);
  emu::ErrorHandlerClient &Client = emu::RankErrorHardwareOf(Emu)->Client();
  std::vector<uint8_t> Started = Args.noStart ? std::vector<uint8_t>{} : StartEngines(Emu);

  if (!Options.json) {
    std::cout << "platform: " << Emu.Model().name << " (" << PlatformLabel(Options) << ")\n";
    for (uint8_t Node : Started) std::cout << "started the maintenance engine of node " << +Node << "\n";
    for (const NodeEngine &N : EngineNodes(Emu)) {
      std::cout << "node " << +N.node << ": pass state " << PassStateText(N.passState) << ", engine "
                << (N.working ? "working on" : "stopped at") << " channel " << +N.channel << " rank " << +N.rank
                << "\n";
    }
  }
  for (unsigned Index = 1; Index <= Args.count; Index++) {
    size_t RecordsBefore = Client.Records().size();
    std::vector<size_t> Open;  // ranks the engines work on before this SMI
    for (size_t V = 0; V < Engine.Visits().size(); V++) {
      if (Engine.Visits()[V].doneUs == 0 && Engine.Working(Engine.Visits()[V].node)) Open.push_back(V);
    }
    bool EngineDone = Engine.RunToNextDone();
    if (!EngineDone) Emu.RaiseSmi();
    const uint64_t Now = Emu.Clock().NowMicroseconds();
    std::vector<emu::EngineVisit> Finished;
    for (size_t V : Open) {
      if (Engine.Visits()[V].doneUs == Now) Finished.push_back(Engine.Visits()[V]);
    }
    std::vector<NodeEngine> Nodes = EngineNodes(Emu);

    if (Options.json) {
      nlohmann::ordered_json J;
      J["smi"] = Index;
      J["timeUs"] = Now;
      J["kind"] = EngineDone ? "engine-done" : "plain";
      J["finished"] = nlohmann::ordered_json::array();
      for (const auto &V : Finished) J["finished"].push_back({{"node", V.node}, {"channel", V.channel}, {"rank", V.rank}});
      J["nodes"] = nlohmann::ordered_json::array();
      for (const NodeEngine &N : Nodes) {
        J["nodes"].push_back({{"node", N.node}, {"passState", N.passState}, {"channel", N.channel},
                              {"rank", N.rank}, {"control", Hex(N.control)}, {"running", N.working}});
      }
      J["errorSmis"] = nlohmann::ordered_json::array();
      for (size_t R = RecordsBefore; R < Client.Records().size(); R++) J["errorSmis"].push_back(ErrorSmiJson(Client.Records()[R]));
      PrintJsonLine(J);
      continue;
    }
    std::cout << "SMI " << Index << " at " << Now << " us: ";
    if (!EngineDone) {
      std::cout << "no engine at work, plain SMI\n";
    } else {
      std::cout << "engine done on";
      for (const auto &V : Finished) std::cout << " node " << +V.node << " (channel " << +V.channel << " rank " << +V.rank << ")";
      std::cout << "\n";
    }
    for (const NodeEngine &N : Nodes) {
      std::cout << "  node " << +N.node << ": pass state " << PassStateText(N.passState) << ", engine "
                << (N.working ? "restarted at" : "stopped at") << " channel " << +N.channel << " rank " << +N.rank
                << ", ENGINE_CONTROL " << Hex(N.control) << "\n";
    }
    for (size_t R = RecordsBefore; R < Client.Records().size(); R++) std::cout << ErrorSmiText(Client.Records()[R], "  ");
  }
}

void SetUpSmi(CLI::App &App, const ToolOptions &Options) {
  auto Args = std::make_shared<SmiArgs>();
  CLI::App *Smi = App.add_subcommand(
      "smi", "Run SMIs one by one (maintenance-engine done events) and show each node's engine position and pass state");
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
