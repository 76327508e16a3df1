#include "emulator/hw/MaintenanceEngine.h"

#include <map>
#include <memory>

#include "driver/platform/RasRegisters.h"
#include "emulator/Emulator.h"

namespace orvik::emu {

namespace {

constexpr uint8_t kNodes = 8;

std::map<const Emulator *, std::shared_ptr<MaintenanceEngine>> &Registry() {
  static std::map<const Emulator *, std::shared_ptr<MaintenanceEngine>> Models;
  return Models;
}

// Drops the registry entry when the emulator's clock (and with it the emulator) goes away.
struct RegistryEntryGuard {
  explicit RegistryEntryGuard(const Emulator *Emu) : emu(Emu) {}
  RegistryEntryGuard(const RegistryEntryGuard &) = delete;
  ~RegistryEntryGuard() { Registry().erase(emu); }
  const Emulator *emu;
};

CsrKey ControlKey(uint8_t Node) { return {Node, 0xFF, CSR_ENGINE_CONTROL}; }

}  // namespace

std::optional<uint64_t> MaintenanceEngine::NextDoneMicroseconds() const {
  std::optional<uint64_t> First;
  for (uint8_t Node = 0; Node < kNodes; Node++) {
    if (working_[Node] && (!First || doneAt_[Node] < *First)) {
      First = doneAt_[Node];
    }
  }
  return First;
}

bool MaintenanceEngine::RunToNextDone() {
  std::optional<uint64_t> Done = NextDoneMicroseconds();
  if (!Done) {
    return false;
  }
  uint64_t Now = emu_.Clock().NowMicroseconds();
  emu_.Clock().Advance(*Done > Now ? *Done - Now : 0);
  return true;
}

void MaintenanceEngine::Start(uint8_t Node) {
  uint32_t High = emu_.Registers().Peek({Node, 0xFF, CSR_ENGINE_POSITION_HIGH});
  EngineVisit Visit;
  Visit.node = Node;
  Visit.channel = (uint8_t)((High >> ENGINE_POSITION_CHANNEL_SHIFT) & ENGINE_POSITION_CHANNEL_MASK);
  Visit.rank = (uint8_t)((High >> ENGINE_POSITION_RANK_SHIFT) & ENGINE_POSITION_RANK_MASK);
  Visit.startUs = emu_.Clock().NowMicroseconds();
  working_[Node] = true;
  doneAt_[Node] = Visit.startUs + emu_.Model().errors.engineRankMicroseconds;
  visit_[Node] = visits_.size();
  visits_.push_back(Visit);
}

void MaintenanceEngine::OnControlWrite(uint8_t Node, uint32_t Written) {
  if ((Written & ENGINE_CONTROL_RUN) == 0) {
    working_[Node] = false;
    return;
  }
  // An engine already at work goes on; a done event not yet cleared holds it.
  if (!working_[Node] && (Written & ENGINE_CONTROL_DONE) == 0) {
    Start(Node);
  }
}

void MaintenanceEngine::OnClock(uint64_t NowUs) {
  bool AnyDone = false;
  for (uint8_t Node = 0; Node < kNodes; Node++) {
    if (!working_[Node] || doneAt_[Node] > NowUs) {
      continue;
    }
    working_[Node] = false;
    visits_[visit_[Node]].doneUs = NowUs;
    const CsrKey Key = ControlKey(Node);
    emu_.Registers().Poke(Key, emu_.Registers().Peek(Key) | ENGINE_CONTROL_DONE);
    AnyDone = true;
  }
  if (AnyDone) {
    smiPending_ = true;
    DeliverPendingSmi();
  }
}

void MaintenanceEngine::DeliverPendingSmi() {
  if (delivering_) {
    return;  // the SMI being raised sees the event too
  }
  delivering_ = true;
  while (smiPending_ && !emu_.InSmm()) {
    smiPending_ = false;
    emu_.RaiseSmi();
  }
  delivering_ = false;
}

void InstallMaintenanceEngine(Emulator &Emu) {
  auto Model = std::make_shared<MaintenanceEngine>(Emu);
  Registry()[&Emu] = Model;
  auto Guard = std::make_shared<RegistryEntryGuard>(&Emu);
  RegisterFile &Regs = Emu.Registers();
  for (uint8_t Node = 0; Node < kNodes; Node++) {
    Regs.OnWrite(ControlKey(Node), [Model, Node](const CsrKey &, uint32_t, uint32_t Written) {
      Model->OnControlWrite(Node, Written);
      return Written;
    });
  }
  Emu.Clock().AddListener([Model, Guard](uint64_t NowUs, uint64_t) { Model->OnClock(NowUs); });
  for (uint8_t Node = 0; Node < kNodes; Node++) {
    const NodeModel *Info = Emu.Model().Node(Node);
    const CsrKey Key = ControlKey(Node);
    if (Emu.Model().errors.engineStartAtBoot && Info != nullptr && Info->enabled != 0) {
      Regs.Poke(Key, Regs.Peek(Key) | ENGINE_CONTROL_RUN);
    }
    // An engine the platform left running (raw registers or the option) works from boot on.
    uint32_t Control = Regs.Peek(Key);
    if ((Control & ENGINE_CONTROL_RUN) != 0 && (Control & ENGINE_CONTROL_DONE) == 0) {
      Model->Start(Node);
    }
  }
}

MaintenanceEngine *MaintenanceEngineOf(Emulator &Emu) {
  auto It = Registry().find(&Emu);
  return It == Registry().end() ? nullptr : It->second.get();
}

}  // namespace orvik::emu
