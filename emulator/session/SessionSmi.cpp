// SMIs one at a time: the maintenance engines' done events, the pass machine, plain SMIs.
#include "driver/ras/MaintenanceEngine.h"
#include "driver/platform/RasRegisters.h"
#include "emulator/hw/MaintenanceEngine.h"
#include "emulator/hw/RankErrorHardware.h"
#include "emulator/session/Session.h"

namespace orvik::session {

namespace {

constexpr uint8_t kNodeRegister = 0xFF;

emu::MaintenanceEngine &EngineOf(emu::Emulator &Emu) {
  emu::MaintenanceEngine *Engine = emu::MaintenanceEngineOf(Emu);
  if (Engine == nullptr) throw SessionError("smi: the platform has no maintenance engine");
  return *Engine;
}

bool Holds(const SmiUntil &Until, const std::vector<EngineNodeState> &Nodes) {
  for (const EngineNodeState &N : Nodes) {
    if (N.node != Until.node) continue;
    return (!Until.passState || N.passState == *Until.passState) && (!Until.channel || N.channel == *Until.channel) &&
           (!Until.rank || N.rank == *Until.rank);
  }
  return false;
}

}  // namespace

uint16_t Session::PassState(uint8_t Node) {
  if (Node >= ENGINE_NODES || !emu_->Booted()) return PASS_STATE_UNARMED;
  return ORVIK_DRIVER_FUNCTION(*emu_, MaintenancePassState)(Node);
}

std::vector<EngineNodeState> Session::Engines() {
  std::vector<EngineNodeState> Out;
  emu::MaintenanceEngine &Engine = EngineOf(*emu_);
  for (uint8_t Node = 0; Node < ENGINE_NODES; Node++) {
    const emu::NodeModel *Info = emu_->Model().Node(Node);
    if (Info == nullptr || Info->enabled == 0) continue;
    const uint32_t High = emu_->Registers().Peek({Node, kNodeRegister, CSR_ENGINE_POSITION_HIGH});
    EngineNodeState N;
    N.node = Node;
    N.passState = PassState(Node);
    N.channel = static_cast<uint8_t>((High >> ENGINE_POSITION_CHANNEL_SHIFT) & ENGINE_POSITION_CHANNEL_MASK);
    N.rank = static_cast<uint8_t>((High >> ENGINE_POSITION_RANK_SHIFT) & ENGINE_POSITION_RANK_MASK);
    N.control = emu_->Registers().Peek({Node, kNodeRegister, CSR_ENGINE_CONTROL});
    N.working = Engine.Working(Node);
    Out.push_back(N);
  }
  return Out;
}

std::vector<uint8_t> Session::StartEngines() {
  std::vector<uint8_t> Started;
  for (const EngineNodeState &N : Engines()) {
    if (N.working || (N.control & ENGINE_CONTROL_RUN) != 0) continue;
    emu_->Registers().Write({N.node, kNodeRegister, CSR_ENGINE_CONTROL}, N.control | ENGINE_CONTROL_RUN);
    Started.push_back(N.node);
  }
  return Started;
}

SmiRecord Session::Smi(const SmiRequest &Request) {
  NeedTable("smi");
  emu::MaintenanceEngine &Engine = EngineOf(*emu_);
  emu::RankErrorHardware *Hardware = emu::RankErrorHardwareOf(*emu_);
  SmiRecord Out;
  if (Request.startEngines) Out.started = StartEngines();
  Out.before = Engines();
  for (unsigned Index = 1; Index <= Request.count; Index++) {
    SmiStepRecord Step;
    Step.index = Index;
    Step.before = Index == 1 ? Out.before : Out.smis.back().nodes;
    const size_t RecordsBefore = Hardware != nullptr ? Hardware->Client().Records().size() : 0;
    std::vector<size_t> Open;  // ranks the engines work on before this SMI
    for (size_t V = 0; V < Engine.Visits().size(); V++) {
      if (Engine.Visits()[V].doneUs == 0 && Engine.Working(Engine.Visits()[V].node)) Open.push_back(V);
    }
    Step.engineDone = Engine.RunToNextDone();
    Step.raised = Step.engineDone;
    if (!Step.engineDone && Request.plainWhenIdle) {
      emu_->RaiseSmi();
      Step.raised = true;
    }
    Step.timeUs = emu_->Clock().NowMicroseconds();
    for (size_t V : Open) {
      if (Engine.Visits()[V].doneUs == Step.timeUs) Step.finished.push_back(Engine.Visits()[V]);
    }
    Step.nodes = Engines();
    if (Hardware != nullptr) {
      const auto &Records = Hardware->Client().Records();
      Step.errorSmis.assign(Records.begin() + static_cast<std::ptrdiff_t>(RecordsBefore), Records.end());
    }
    Out.smis.push_back(std::move(Step));
    if (!Out.smis.back().raised) break;
    if (Request.until && Holds(*Request.until, Out.smis.back().nodes)) {
      Out.reached = true;
      break;
    }
  }
  return Out;
}

EngineSuspendRecord Session::SuspendEngine(uint8_t Node) {
  RAS_SERVICE_TABLE *Table = NeedTable("suspend");
  EngineSuspendRecord Out;
  Out.node = Node;
  Out.status = Table->SuspendMaintenanceEngine(Node);
  Out.working = EngineOf(*emu_).Working(Node);
  return Out;
}

WaitRecord Session::Wait(uint64_t Microseconds) {
  WaitRecord Out;
  const uint64_t SmisBefore = emu_->Smi().SmiCount();
  emu_->Clock().Advance(Microseconds);
  Out.advancedUs = Microseconds;
  Out.timeUs = emu_->Clock().NowMicroseconds();
  Out.smis = emu_->Smi().SmiCount() - SmisBefore;
  return Out;
}

}  // namespace orvik::session
