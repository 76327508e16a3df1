// The maintenance engines' walk, SMI by SMI, with the pass each rank was walked under.
#include <map>
#include <tuple>

#include "driver/ras/MaintenanceEngine.h"
#include "tools/report/Collect.h"

namespace orvik::tool::report {

namespace {

using EngineState =
    std::vector<std::tuple<uint8_t, uint8_t, uint8_t, uint16_t, bool>>;  // node, channel, rank, pass, working

EngineState StateOf(const std::vector<session::EngineNodeState> &engines) {
  EngineState state;
  for (const session::EngineNodeState &e : engines)
    state.emplace_back(e.node, e.channel, e.rank, e.passState, e.working);
  return state;
}

// The pass an SMI just applied, from the state it left: A leaves 16, B leaves 1, C leaves 256.
char AppliedPass(uint16_t stateAfter) {
  switch (stateAfter) {
    case PASS_STATE_B: return 'A';
    case PASS_STATE_C: return 'B';
    case PASS_STATE_A: return 'C';
    default: return '-';
  }
}

}  // namespace

PatrolWalk WalkPatrol(session::Session &session, unsigned maxSmis) {
  PatrolWalk walk;
  if (session.Engines().empty()) {
    walk.note = "no enabled node has a maintenance engine the driver drives (nodes 0 to 3)";
    return walk;
  }
  session.StartEngines();
  const EngineState start = StateOf(session.Engines());
  std::map<std::pair<uint8_t, uint64_t>, char> passOfVisit;  // (node, start time) -> pass it was walked under
  session::SmiRequest one;
  one.startEngines = false;
  one.plainWhenIdle = false;
  for (unsigned smi = 1; smi <= maxSmis; smi++) {
    const session::SmiRecord record = session.Smi(one);
    if (record.smis.empty() || !record.smis.front().engineDone) {
      walk.note = smi == 1 ? "no maintenance engine is at work"
                           : "no engine was restarted after SMI " + std::to_string(smi - 1);
      return walk;
    }
    const session::SmiStepRecord &step = record.smis.front();
    walk.smiTimeUs.push_back(step.timeUs);
    for (const emu::EngineVisit &visit : step.finished) {
      auto pass = passOfVisit.find({visit.node, visit.startUs});
      walk.visits.push_back(
          {smi, visit.node, visit.channel, visit.rank, pass == passOfVisit.end() ? '-' : pass->second});
    }
    // Engines restarted at this SMI walk their next rank under the pass it applied.
    for (const session::EngineNodeState &node : step.nodes) {
      if (node.working) passOfVisit[{node.node, step.timeUs}] = AppliedPass(node.passState);
    }
    if (StateOf(step.nodes) == start) {
      walk.complete = true;
      return walk;
    }
  }
  walk.note = "the walk did not come back to its start within " + std::to_string(maxSmis) + " SMIs";
  return walk;
}

}  // namespace orvik::tool::report
