// The maintenance engines' walk, SMI by SMI, with the pass each rank was walked under.
#include <map>
#include <tuple>

#include "driver/ras/MaintenanceEngine.h"
#include "driver/platform/RasRegisters.h"
#include "emulator/hw/MaintenanceEngine.h"
#include "tools/report/Collect.h"

namespace orvik::tool::report {

namespace {

using EngineState = std::vector<std::tuple<uint8_t, uint32_t, uint16_t, bool>>;  // node, position, pass state, working

std::vector<uint8_t> EngineNodes(const emu::Emulator &Emu) {
  std::vector<uint8_t> Nodes;
  for (const emu::NodeModel &Node : Emu.Model().nodes) {
    if (Node.enabled && Node.node < ENGINE_NODES) Nodes.push_back(Node.node);
  }
  return Nodes;
}

EngineState StateOf(emu::Emulator &Emu, emu::MaintenanceEngine &Engine, const std::vector<uint8_t> &Nodes) {
  EngineState State;
  for (uint8_t Node : Nodes) {
    State.emplace_back(Node, Emu.Registers().Peek({Node, 0xFF, CSR_ENGINE_POSITION_HIGH}),
                       ORVIK_DRIVER_FUNCTION(Emu, MaintenancePassState)(Node), Engine.Working(Node));
  }
  return State;
}

// The pass an SMI just applied, from the state it left: A leaves 16, B leaves 1, C leaves 256.
char AppliedPass(uint16_t StateAfter) {
  switch (StateAfter) {
    case PASS_STATE_B: return 'A';
    case PASS_STATE_C: return 'B';
    case PASS_STATE_A: return 'C';
    default: return '-';
  }
}

}  // namespace

PatrolWalk WalkPatrol(emu::Emulator &Emu, unsigned MaxSmis) {
  PatrolWalk Walk;
  emu::MaintenanceEngine *Engine = emu::MaintenanceEngineOf(Emu);
  const std::vector<uint8_t> Nodes = EngineNodes(Emu);
  if (Engine == nullptr || Nodes.empty()) {
    Walk.note = "no enabled node has a maintenance engine the driver drives (nodes 0 to 3)";
    return Walk;
  }
  for (uint8_t Node : Nodes) {
    const uint32_t Control = Emu.Registers().Peek({Node, 0xFF, CSR_ENGINE_CONTROL});
    if (!Engine->Working(Node) && (Control & ENGINE_CONTROL_RUN) == 0) {
      Emu.Registers().Write({Node, 0xFF, CSR_ENGINE_CONTROL}, Control | ENGINE_CONTROL_RUN);
    }
  }
  const EngineState Start = StateOf(Emu, *Engine, Nodes);
  std::map<size_t, char> PassOfVisit;  // engine visit index -> pass it was walked under
  for (unsigned Smi = 1; Smi <= MaxSmis; Smi++) {
    const size_t VisitsBefore = Engine->Visits().size();
    std::vector<size_t> Open;
    for (size_t V = 0; V < VisitsBefore; V++) {
      if (Engine->Visits()[V].doneUs == 0 && Engine->Working(Engine->Visits()[V].node)) Open.push_back(V);
    }
    if (!Engine->RunToNextDone()) {
      Walk.note = Smi == 1 ? "no maintenance engine is at work" : "no engine was restarted after SMI " + std::to_string(Smi - 1);
      return Walk;
    }
    const uint64_t Now = Emu.Clock().NowMicroseconds();
    Walk.smiTimeUs.push_back(Now);
    for (size_t V : Open) {
      const emu::EngineVisit &Visit = Engine->Visits()[V];
      if (Visit.doneUs != Now) continue;
      auto Pass = PassOfVisit.find(V);
      Walk.visits.push_back({Smi, Visit.node, Visit.channel, Visit.rank, Pass == PassOfVisit.end() ? '-' : Pass->second});
    }
    for (size_t V = VisitsBefore; V < Engine->Visits().size(); V++) {
      PassOfVisit[V] = AppliedPass(ORVIK_DRIVER_FUNCTION(Emu, MaintenancePassState)(Engine->Visits()[V].node));
    }
    if (StateOf(Emu, *Engine, Nodes) == Start) {
      Walk.complete = true;
      return Walk;
    }
  }
  Walk.note = "the walk did not come back to its start within " + std::to_string(MaxSmis) + " SMIs";
  return Walk;
}

}  // namespace orvik::tool::report
