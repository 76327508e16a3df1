// The maintenance engines' walk, SMI by SMI, with the pass each rank was walked under.
#include <map>
#include <tuple>

#include "driver/ras/MaintenanceEngine.h"
#include "tools/report/Collect.h"

namespace orvik::tool::report {

namespace {

using EngineState = std::vector<std::tuple<uint8_t, uint8_t, uint8_t, uint16_t, bool>>;  // node, channel, rank, pass, working

EngineState StateOf(const std::vector<session::EngineNodeState> &Engines) {
  EngineState State;
  for (const session::EngineNodeState &E : Engines) State.emplace_back(E.node, E.channel, E.rank, E.passState, E.working);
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

PatrolWalk WalkPatrol(session::Session &Session, unsigned MaxSmis) {
  PatrolWalk Walk;
  if (Session.Engines().empty()) {
    Walk.note = "no enabled node has a maintenance engine the driver drives (nodes 0 to 3)";
    return Walk;
  }
  Session.StartEngines();
  const EngineState Start = StateOf(Session.Engines());
  std::map<std::pair<uint8_t, uint64_t>, char> PassOfVisit;  // (node, start time) -> pass it was walked under
  session::SmiRequest One;
  One.startEngines = false;
  One.plainWhenIdle = false;
  for (unsigned Smi = 1; Smi <= MaxSmis; Smi++) {
    const session::SmiRecord Record = Session.Smi(One);
    if (Record.smis.empty() || !Record.smis.front().engineDone) {
      Walk.note = Smi == 1 ? "no maintenance engine is at work" : "no engine was restarted after SMI " + std::to_string(Smi - 1);
      return Walk;
    }
    const session::SmiStepRecord &Step = Record.smis.front();
    Walk.smiTimeUs.push_back(Step.timeUs);
    for (const emu::EngineVisit &Visit : Step.finished) {
      auto Pass = PassOfVisit.find({Visit.node, Visit.startUs});
      Walk.visits.push_back({Smi, Visit.node, Visit.channel, Visit.rank, Pass == PassOfVisit.end() ? '-' : Pass->second});
    }
    // Engines restarted at this SMI walk their next rank under the pass it applied.
    for (const session::EngineNodeState &Node : Step.nodes) {
      if (Node.working) PassOfVisit[{Node.node, Step.timeUs}] = AppliedPass(Node.passState);
    }
    if (StateOf(Step.nodes) == Start) {
      Walk.complete = true;
      return Walk;
    }
  }
  Walk.note = "the walk did not come back to its start within " + std::to_string(MaxSmis) + " SMIs";
  return Walk;
}

}  // namespace orvik::tool::report
