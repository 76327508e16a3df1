// SMIs one at a time: the maintenance engines' done events, the pass machine, plain SMIs.
#include <algorithm>
#include <new>

#include "driver/ras/MaintenanceEngine.h"
#include "driver/platform/RasRegisters.h"
#include "emulator/host/HostFaultLog.h"
#include "emulator/hw/MaintenanceEngine.h"
#include "emulator/hw/RankErrorHardware.h"
#include "emulator/session/Session.h"

namespace orvik::session {

namespace {

// Steps a booted session through SMIs and records the engines' state around each one. Smi
// optionally starts idle engines, then lets the engine model run to its next done event, or raises
// a plain SMI when there is none, until the count, the requested condition or an idle stop ends
// the run. Engines supplies the snapshots, joining hardware registers with the driver's pass
// state. SuspendEngine and Wait act on the same engines and virtual clock.
constexpr uint8_t kNodeRegister = 0xFF;

emu::MaintenanceEngine &EngineOf(emu::Emulator &emu) {
  emu::MaintenanceEngine *engine = emu::MaintenanceEngineOf(emu);
  if (engine == nullptr) throw SessionError("smi: the platform has no maintenance engine");
  return *engine;
}

// Unset fields match anything, so an until with only a node holds as soon as that node is listed.
// A node missing from the snapshot, such as a disabled one, never matches and the run goes on to
// its count.
bool Holds(const SmiUntil &until, const std::vector<EngineNodeState> &nodes) {
  for (const EngineNodeState &n : nodes) {
    if (n.node != until.node) continue;
    return (!until.passState || n.passState == *until.passState) && (!until.channel || n.channel == *until.channel) &&
           (!until.rank || n.rank == *until.rank);
  }
  return false;
}

}  // namespace

// Asks the driver's own function, which needs a booted driver and a node in range; otherwise the
// answer is unarmed.
uint16_t Session::PassState(uint8_t node) {
  if (node >= ENGINE_NODES || !emu_->Booted()) return PASS_STATE_UNARMED;
  return ORVIK_DRIVER_FUNCTION(*emu_, MaintenancePassState)(node);
}

// Disabled nodes are left out, so an entry's index is not its node number: with only nodes 0 and 2
// enabled, entry 1 is node 2.
std::vector<EngineNodeState> Session::Engines() {
  std::vector<EngineNodeState> out;
  emu::MaintenanceEngine &engine = EngineOf(*emu_);
  for (uint8_t node = 0; node < ENGINE_NODES; node++) {
    const emu::NodeModel *info = emu_->Model().Node(node);
    if (info == nullptr || info->enabled == 0) continue;
    const uint32_t high = emu_->Registers().Peek({node, kNodeRegister, CSR_ENGINE_POSITION_HIGH});
    EngineNodeState n;
    n.node = node;
    n.passState = PassState(node);
    n.channel = static_cast<uint8_t>((high >> ENGINE_POSITION_CHANNEL_SHIFT) & ENGINE_POSITION_CHANNEL_MASK);
    n.rank = static_cast<uint8_t>((high >> ENGINE_POSITION_RANK_SHIFT) & ENGINE_POSITION_RANK_MASK);
    n.control = emu_->Registers().Peek({node, kNodeRegister, CSR_ENGINE_CONTROL});
    n.working = engine.Working(node);
    out.push_back(n);
  }
  return out;
}

std::vector<uint8_t> Session::StartEngines() {
  std::vector<uint8_t> started;
  for (const EngineNodeState &n : Engines()) {
    // An engine with its run bit already set is not written again, and so is not reported as
    // started.
    if (n.working || (n.control & ENGINE_CONTROL_RUN) != 0) continue;
    emu_->Registers().Write({n.node, kNodeRegister, CSR_ENGINE_CONTROL}, n.control | ENGINE_CONTROL_RUN);
    started.push_back(n.node);
  }
  return started;
}

SmiRecord Session::Smi(const SmiRequest &request) {
  NeedTable("smi");
  emu::MaintenanceEngine &engine = EngineOf(*emu_);
  emu::RankErrorHardware *hardware = emu::RankErrorHardwareOf(*emu_);
  SmiRecord out;
  if (request.startEngines) out.started = StartEngines();
  out.before = Engines();
  for (unsigned index = 1; index <= request.count; index++) {
    SmiStepRecord step;
    step.index = index;
    step.before = index == 1 ? out.before : out.smis.back().nodes;
    const size_t recordsBefore = hardware != nullptr ? hardware->Client().Records().size() : 0;
    // Taken before the run, because afterwards an engine may already be on another rank. Sorting
    // by visit number fixes the order in which finished visits are listed.
    std::vector<emu::EngineVisit> open;  // ranks the engines work on before this SMI
    for (uint8_t node = 0; node < ENGINE_NODES; node++) {
      if (engine.Working(node)) open.push_back(engine.CurrentVisit(node));
    }
    std::sort(open.begin(), open.end(),
              [](const emu::EngineVisit &a, const emu::EngineVisit &b) { return a.number < b.number; });
    step.engineDone = engine.RunToNextDone();
    step.raised = step.engineDone;
    if (!step.engineDone && request.plainWhenIdle) {
      emu_->RaiseSmi();
      step.raised = true;
    }
    step.timeUs = emu_->Clock().NowMicroseconds();
    // A visit ended at this SMI only if the node's last finished visit has the same number and its
    // done time equals the clock now. Two engines done in the same microsecond are therefore both
    // listed.
    for (const emu::EngineVisit &v : open) {
      const emu::EngineVisit &done = engine.LastFinished(v.node);
      if (done.number == v.number && done.doneUs == step.timeUs) step.finished.push_back(done);
    }
    step.nodes = Engines();
    if (hardware != nullptr) {
      const auto &records = hardware->Client().Records();
      step.errorSmis.assign(records.begin() + static_cast<std::ptrdiff_t>(recordsBefore), records.end());
    }
    out.smis.push_back(std::move(step));
    // The driver saw failing services all through that SMI; the rest would fail the same way.
    if (emu::HostOutOfMemory()) throw std::bad_alloc();
    if (!out.smis.back().raised) break;
    // Tested only after a step, so a condition that holds from the start still takes one SMI.
    if (request.until && Holds(*request.until, out.smis.back().nodes)) {
      out.reached = true;
      break;
    }
  }
  return out;
}

EngineSuspendRecord Session::SuspendEngine(uint8_t node) {
  NeedTable("suspend");
  EngineSuspendRecord out;
  out.node = node;
  out.status = Serve(RAS_SERVICE_WORD(SuspendMaintenanceEngine),
                     [node](const RAS_SERVICE_TABLE &t) { return t.SuspendMaintenanceEngine(node); });
  out.working = EngineOf(*emu_).Working(node);
  return out;
}

WaitRecord Session::Wait(uint64_t microseconds) {
  // Checked before the clock moves, so a refused wait changes nothing. With 10 us left, 10 is
  // accepted and 11 throws.
  const uint64_t left = emu_->Clock().RemainingMicroseconds();
  if (microseconds > left) {
    throw SessionError("wait: " + std::to_string(microseconds) + " us from " +
                       std::to_string(emu_->Clock().NowMicroseconds()) +
                       " us would pass the end of the 64-bit virtual clock (" + std::to_string(UINT64_MAX) +
                       " us); at most " + std::to_string(left) + " us are left");
  }
  WaitRecord out;
  const uint64_t smisBefore = emu_->Smi().SmiCount();
  emu_->Clock().Advance(microseconds);
  out.advancedUs = microseconds;
  out.timeUs = emu_->Clock().NowMicroseconds();
  out.smis = emu_->Smi().SmiCount() - smisBefore;
  return out;
}

}  // namespace orvik::session
