#include "emulator/hw/MaintenanceEngine.h"

#include <memory>

#include "driver/platform/RasRegisters.h"
#include "emulator/Emulator.h"

namespace orvik::emu {

namespace {

// The emulator's model; an install replaces it, and hooks of an earlier install keep theirs.
struct MaintenanceEngineState {
  std::shared_ptr<MaintenanceEngine> engine;
};

CsrKey ControlKey(uint8_t node) { return {node, 0xFF, CSR_ENGINE_CONTROL}; }

}  // namespace

std::optional<uint64_t> MaintenanceEngine::NextDoneMicroseconds() const {
  std::optional<uint64_t> first;
  for (uint8_t node = 0; node < kNodes; node++) {
    if (working_[node] && (!first || doneAt_[node] < *first)) {
      first = doneAt_[node];
    }
  }
  return first;
}

bool MaintenanceEngine::RunToNextDone() {
  std::optional<uint64_t> done = NextDoneMicroseconds();
  if (!done) {
    return false;
  }
  uint64_t now = emu_.Clock().NowMicroseconds();
  // A finish time already passed advances by 0; the plain unsigned difference would wrap to a huge
  // step.
  emu_.Clock().Advance(*done > now ? *done - now : 0);
  return true;
}

void MaintenanceEngine::Start(uint8_t node) {
  uint32_t high = emu_.Registers().Peek({node, 0xFF, CSR_ENGINE_POSITION_HIGH});
  EngineVisit visit;
  visit.node = node;
  visit.channel = (uint8_t)((high >> ENGINE_POSITION_CHANNEL_SHIFT) & ENGINE_POSITION_CHANNEL_MASK);
  visit.rank = (uint8_t)((high >> ENGINE_POSITION_RANK_SHIFT) & ENGINE_POSITION_RANK_MASK);
  visit.startUs = emu_.Clock().NowMicroseconds();
  working_[node] = true;
  doneAt_[node] = visit.startUs + emu_.Model().errors.engineRankMicroseconds;
  visit.number = ++started_;
  current_[node] = visit;
  if (visits_.size() == kKeptVisits) visits_.pop_front();
  visits_.push_back(visit);
}

void MaintenanceEngine::OnControlWrite(uint8_t node, uint32_t written) {
  if ((written & ENGINE_CONTROL_RUN) == 0) {
    // The visit keeps doneUs at 0, which marks it as stopped early.
    working_[node] = false;
    return;
  }
  // An engine already at work goes on; a done event not yet cleared holds it.
  if (!working_[node] && (written & ENGINE_CONTROL_DONE) == 0) {
    Start(node);
  }
}

void MaintenanceEngine::OnClock(uint64_t nowUs) {
  bool anyDone = false;
  for (uint8_t node = 0; node < kNodes; node++) {
    if (!working_[node] || doneAt_[node] > nowUs) {
      continue;
    }
    working_[node] = false;
    current_[node].doneUs = nowUs;
    finished_[node] = current_[node];
    for (EngineVisit &kept : visits_) {
      if (kept.number == current_[node].number) kept.doneUs = nowUs;
    }
    const CsrKey key = ControlKey(node);
    emu_.Registers().Poke(key, emu_.Registers().Peek(key) | ENGINE_CONTROL_DONE);
    anyDone = true;
  }
  if (anyDone) {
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
    // Cleared before raising: an engine that finishes during the SMI sets it again, and the loop
    // then raises another.
    smiPending_ = false;
    emu_.RaiseSmi();
  }
  delivering_ = false;
}

void InstallMaintenanceEngine(Emulator &emu) {
  auto model = std::make_shared<MaintenanceEngine>(emu);
  emu.ModelState<MaintenanceEngineState>().engine = model;
  RegisterFile &regs = emu.Registers();
  for (uint8_t node = 0; node < kNodes; node++) {
    regs.OnWrite(ControlKey(node), [model, node](const CsrKey &, uint32_t, uint32_t written) {
      model->OnControlWrite(node, written);
      return written;
    });
  }
  emu.Clock().AddListener([model](uint64_t nowUs, uint64_t) { model->OnClock(nowUs); });
  for (uint8_t node = 0; node < kNodes; node++) {
    const NodeModel *info = emu.Model().Node(node);
    const CsrKey key = ControlKey(node);
    if (emu.Model().errors.engineStartAtBoot && info != nullptr && info->enabled != 0) {
      regs.Poke(key, regs.Peek(key) | ENGINE_CONTROL_RUN);
    }
    // An engine the platform left running (raw registers or the option) works from boot on.
    uint32_t control = regs.Peek(key);
    if ((control & ENGINE_CONTROL_RUN) != 0 && (control & ENGINE_CONTROL_DONE) == 0) {
      model->Start(node);
    }
  }
}

MaintenanceEngine *MaintenanceEngineOf(Emulator &emu) { return emu.ModelState<MaintenanceEngineState>().engine.get(); }

}  // namespace orvik::emu
