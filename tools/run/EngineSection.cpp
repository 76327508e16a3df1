// Section 4: engine-done SMIs, with each node's engine position and pass state after each.
#include "driver/ras/MaintenanceEngine.h"
#include "driver/platform/RasRegisters.h"
#include "tools/run/RunReport.h"

namespace orvik::tool::run {

namespace {

// One full cycle of the pass machine: the last pass restores the channel registers.
constexpr int kSmis = 3;

// The order is A, B, C and back to A. Any other state returns itself, so it has no successor to
// step to.
uint16_t NextPassState(uint16_t state) {
  switch (state) {
    case PASS_STATE_A: return PASS_STATE_B;
    case PASS_STATE_B: return PASS_STATE_C;
    case PASS_STATE_C: return PASS_STATE_A;
    default: return state;
  }
}

}  // namespace

// Starts the engines, runs up to kSmis SMIs and records each node before and after, then checks
// the outcome and suspends the engines. The state is read twice: before the loop to learn whether
// passes are armed, and after it to see what still works.
void EngineSection(RunContext &context, Section &out) {
  session::Session &session = context.session;
  // Boot firmware starts the patrol where the engine stands.
  for (uint8_t n : session.StartEngines()) out.Text() << "started the engine of node " << +n << "\n";
  std::vector<session::EngineNodeState> engines = session.Engines();
  bool armed = false;
  // One node with an armed pass state is enough for the whole platform to count as armed.
  for (const auto &node : engines) armed = armed || node.passState != PASS_STATE_UNARMED;
  out.Text() << (armed ? "maintenance passes are armed\n" : "maintenance passes are not armed on this platform\n");
  int done = 0;
  for (int i = 1; i <= kSmis; i++) {
    session::SmiRequest request;
    // The engines were started once above. The request does not ask for another start, so the loop
    // can show whether they go on after a finished rank.
    request.startEngines = false;
    request.plainWhenIdle = false;
    const session::SmiRecord smi = session.Smi(request);
    const session::SmiStepRecord &step = smi.smis.front();
    // An SMI without a finished engine ends the loop, and done then stays below kSmis.
    if (!step.engineDone) {
      out.Text() << "SMI " << i << ": no engine at work\n";
      break;
    }
    done++;
    out.Text() << "SMI " << i << " at " << step.timeUs << " us (engine done):\n";
    nlohmann::ordered_json json = {{"smi", i}, {"timeUs", step.timeUs}, {"nodes", nlohmann::ordered_json::array()}};
    for (size_t k = 0; k < step.nodes.size(); k++) {
      // The two lists are parallel: entry k in both is the same node, before and after this SMI.
      const session::EngineNodeState &before = step.before[k], &after = step.nodes[k];
      const uint8_t n = after.node;
      const unsigned channel = after.channel, rank = after.rank;
      out.Text() << "  node " << +n << ": pass state " << before.passState << " -> " << after.passState << ", engine "
                 << (after.working ? "restarted at" : "stopped at") << " channel " << channel << " rank " << rank
                 << "\n";
      json["nodes"].push_back({{"node", n},
                               {"passBefore", before.passState},
                               {"passAfter", after.passState},
                               {"channel", channel},
                               {"rank", rank},
                               {"running", after.working}});
      // Checks the order only where an armed state has moved. A step from A to C fails because B
      // is expected, while an unchanged state is not checked.
      if (before.passState != PASS_STATE_UNARMED && after.passState != before.passState) {
        out.Expect(after.passState == NextPassState(before.passState),
                   "node " + std::to_string(n) + " pass state steps in order");
      }
    }
    out.Step(json);
  }
  const RAS_NODE_INFO &node0 = session.Table()->HostInfo->Node[0];
  // The engine-event handler runs first and clears the done event the pass handler needs.
  bool eventHandlerFirst = (node0.RasModeFlags & RAS_MODE_ENGINE_HANDLER) &&
                           (node0.RasEnableFlags & RAS_ENABLE_ENGINE_SERVICE);
  engines = session.Engines();
  // Node 0 counts as working only if it is first in the list. An empty list gives false.
  const bool node0Working = !engines.empty() && engines.front().node == 0 && engines.front().working;
  if (eventHandlerFirst) {
    out.Text() << "the engine-event handler registered first clears each done event before the pass handler sees it,\n"
                  "so no engine is restarted after its rank\n";
    // One finished rank is enough here, since a stopped engine can end the loop at the second SMI.
    // The armed case below demands all three, and a platform with neither condition gets no check
    // on the count.
    out.Expect(done >= 1 && !node0Working, "node 0's engine stays stopped once the event is cleared");
  } else if (armed) {
    out.Expect(done == kSmis, "the engine finishes a rank on every SMI");
  }
  // Park the engines through slot 30, so the rest of the run sees a quiet machine with the
  // geometry the restore pass put back.
  for (const auto &node : engines) {
    // Both the returned status and the engine state are checked, so a call that reports success
    // while the engine still works fails the expectation.
    const session::EngineSuspendRecord s = session.SuspendEngine(node.node);
    out.Text() << "SuspendMaintenanceEngine(node " << +s.node << ") -> " << EfiStatusName(s.status) << ", engine "
               << (s.working ? "still working" : "stopped") << "\n";
    out.Expect(s.status == EFI_SUCCESS && !s.working, "node " + std::to_string(s.node) + " engine suspends");
  }
  out.Summary(std::to_string(done) + " engine-done SMIs" + (armed ? ", pass machine stepped" : ", passes not armed") +
              ", engines suspended");
}

}  // namespace orvik::tool::run
