// Section 4: engine-done SMIs, with each node's engine position and pass state after each.
#include "driver/ras/MaintenanceEngine.h"
#include "driver/platform/RasRegisters.h"
#include "emulator/hw/MaintenanceEngine.h"
#include "tools/run/RunReport.h"

namespace orvik::tool::run {

namespace {

// One full cycle of the pass machine: the last pass restores the channel registers.
constexpr int kSmis = 3;

uint16_t NextPassState(uint16_t State) {
  switch (State) {
    case PASS_STATE_A: return PASS_STATE_B;
    case PASS_STATE_B: return PASS_STATE_C;
    case PASS_STATE_C: return PASS_STATE_A;
    default: return State;
  }
}

}  // namespace

void EngineSection(RunContext &Context, Section &Out) {
  emu::Emulator &emu = Context.emu;
  emu::MaintenanceEngine &engine = *emu::MaintenanceEngineOf(emu);
  std::vector<uint8_t> nodes;
  for (uint8_t n = 0; n < ENGINE_NODES; n++) {
    if (Context.table->HostInfo->Node[n].Enabled) nodes.push_back(n);
  }
  // Boot firmware starts the patrol where the engine stands.
  for (uint8_t n : nodes) {
    uint32_t control = emu.Registers().Peek({n, 0xFF, CSR_ENGINE_CONTROL});
    if ((control & ENGINE_CONTROL_RUN) == 0 && !engine.Working(n)) {
      emu.Registers().Write({n, 0xFF, CSR_ENGINE_CONTROL}, control | ENGINE_CONTROL_RUN);
      Out.Text() << "started the engine of node " << +n << "\n";
    }
  }
  auto passState = ORVIK_DRIVER_FUNCTION(emu, MaintenancePassState);
  bool armed = false;
  for (uint8_t n : nodes) armed = armed || passState(n) != PASS_STATE_UNARMED;
  Out.Text() << (armed ? "maintenance passes are armed\n" : "maintenance passes are not armed on this platform\n");
  int done = 0;
  for (int i = 1; i <= kSmis; i++) {
    std::vector<uint16_t> before;
    for (uint8_t n : nodes) before.push_back(passState(n));
    bool engineDone = engine.RunToNextDone();
    if (!engineDone) {
      Out.Text() << "SMI " << i << ": no engine at work\n";
      break;
    }
    done++;
    Out.Text() << "SMI " << i << " at " << emu.Clock().NowMicroseconds() << " us (engine done):\n";
    nlohmann::ordered_json step = {{"smi", i}, {"timeUs", emu.Clock().NowMicroseconds()}, {"nodes", nlohmann::ordered_json::array()}};
    for (size_t k = 0; k < nodes.size(); k++) {
      uint8_t n = nodes[k];
      uint32_t high = emu.Registers().Peek({n, 0xFF, CSR_ENGINE_POSITION_HIGH});
      unsigned channel = (high >> ENGINE_POSITION_CHANNEL_SHIFT) & ENGINE_POSITION_CHANNEL_MASK;
      unsigned rank = (high >> ENGINE_POSITION_RANK_SHIFT) & ENGINE_POSITION_RANK_MASK;
      Out.Text() << "  node " << +n << ": pass state " << before[k] << " -> " << passState(n) << ", engine "
                 << (engine.Working(n) ? "restarted at" : "stopped at") << " channel " << channel << " rank " << rank
                 << "\n";
      step["nodes"].push_back({{"node", n}, {"passBefore", before[k]}, {"passAfter", passState(n)},
                               {"channel", channel}, {"rank", rank}, {"running", engine.Working(n)}});
      if (before[k] != PASS_STATE_UNARMED && passState(n) != before[k]) {
        Out.Expect(passState(n) == NextPassState(before[k]), "node " + std::to_string(n) + " pass state steps in order");
      }
    }
    Out.Step(step);
  }
  const RAS_NODE_INFO &node0 = Context.table->HostInfo->Node[0];
  // The engine-event handler runs first and clears the done event the pass handler needs.
  bool eventHandlerFirst = (node0.RasModeFlags & RAS_MODE_ENGINE_HANDLER) && (node0.RasEnableFlags & RAS_ENABLE_ENGINE_SERVICE);
  if (eventHandlerFirst) {
    Out.Text() << "the engine-event handler registered first clears each done event before the pass handler sees it,\n"
                  "so no engine is restarted after its rank\n";
    Out.Expect(done >= 1 && !engine.Working(0), "node 0's engine stays stopped once the event is cleared");
  } else if (armed) {
    Out.Expect(done == kSmis, "the engine finishes a rank on every SMI");
  }
  // Park the engines through slot 30, so the rest of the run sees a quiet machine with the
  // geometry the restore pass put back.
  for (uint8_t n : nodes) {
    EFI_STATUS s = Context.table->SuspendMaintenanceEngine(n);
    Out.Text() << "SuspendMaintenanceEngine(node " << +n << ") -> " << EfiStatusName(s) << ", engine "
               << (engine.Working(n) ? "still working" : "stopped") << "\n";
    Out.Expect(s == EFI_SUCCESS && !engine.Working(n), "node " + std::to_string(n) + " engine suspends");
  }
  Out.Summary(std::to_string(done) + " engine-done SMIs" + (armed ? ", pass machine stepped" : ", passes not armed") +
              ", engines suspended");
}

}  // namespace orvik::tool::run
