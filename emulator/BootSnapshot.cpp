#include "emulator/BootSnapshot.h"

#include <algorithm>
#include <cstring>

#include "driver/base/ModuleState.h"
#include "emulator/Emulator.h"

namespace orvik::emu {

namespace {

std::vector<std::pair<uint64_t, size_t>> LiveBlockList(const SmramPool &Pool) {
  std::vector<std::pair<uint64_t, size_t>> Out;
  for (const SmramPool::Block &Block : Pool.LiveBlocks()) Out.emplace_back(Block.address, Block.size);
  return Out;
}

}  // namespace

BootSnapshot::BootSnapshot(Emulator &Emu) : emu_(Emu), variables_(Emu.Variables().All()) {
  smram_ = Emu.Pool().Image();
  if (!Emu.RunsImage()) moduleState_.assign(RasModuleStateBase(), RasModuleStateBase() + RasModuleStateSize());
  blocks_ = LiveBlockList(Emu.Pool());
  Emu.Registers().Checkpoint();
}

void BootSnapshot::Restore() {
  RestoreRegisters();
  RestoreVariables();
  RestoreModuleState();
}

// Piece by piece, writing only the pieces a round changed: most of the state (the translation
// work area) is seldom touched, and reading it is cheaper than writing it back.
void BootSnapshot::RestoreModuleState() {
  constexpr size_t kPiece = 4096;
  uint8_t *State = RasModuleStateBase();
  for (size_t Offset = 0; Offset < moduleState_.size(); Offset += kPiece) {
    const size_t Length = std::min(kPiece, moduleState_.size() - Offset);
    if (std::memcmp(State + Offset, moduleState_.data() + Offset, Length) != 0) {
      std::memcpy(State + Offset, moduleState_.data() + Offset, Length);
    }
  }
}

void BootSnapshot::RestoreRegisters() { emu_.Registers().RestoreCheckpoint(); }

void BootSnapshot::RestoreVariables() {
  VariableStore &Store = emu_.Variables();
  Store.Assign(variables_);
  Store.ClearCalls();
}

bool BootSnapshot::PoolAsTaken() const {
  SmramPool &Pool = emu_.Pool();
  return Pool.CheckCanaries() && Pool.Faults().empty() && LiveBlockList(Pool) == blocks_;
}

bool BootSnapshot::SmramAsTaken() const { return emu_.Pool().Matches(smram_); }

}  // namespace orvik::emu
