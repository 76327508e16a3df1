/*
 * Copies the changeable state of a booted emulator once, then writes it back or compares against
 * it. The constructor takes variables, SMRAM bytes, module state and live blocks, while the
 * register file keeps its own checkpoint. PoolAsTaken and SmramAsTaken only report, so a change in
 * SMRAM is detected but not undone by Restore. The emulator is held by reference and must outlive
 * the snapshot.
 */
#include "emulator/BootSnapshot.h"

#include <algorithm>
#include <cstring>

#include "driver/base/ModuleState.h"
#include "emulator/Emulator.h"

namespace orvik::emu {

namespace {

// Address and size pairs compare with ==, which also depends on the order in which the pool lists
// its blocks.
std::vector<std::pair<uint64_t, size_t>> LiveBlockList(const SmramPool &pool) {
  std::vector<std::pair<uint64_t, size_t>> out;
  for (const SmramPool::Block &block : pool.LiveBlocks()) out.emplace_back(block.address, block.size);
  return out;
}

}  // namespace

BootSnapshot::BootSnapshot(Emulator &emu) : emu_(emu), variables_(emu.Variables().All()) {
  smram_ = emu.Pool().Image();
  if (!emu.RunsImage()) moduleState_.assign(RasModuleStateBase(), RasModuleStateBase() + RasModuleStateSize());
  blocks_ = LiveBlockList(emu.Pool());
  emu.Registers().Checkpoint();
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
  uint8_t *state = RasModuleStateBase();
  for (size_t offset = 0; offset < moduleState_.size(); offset += kPiece) {
    // The last piece may be short: 10000 bytes are handled as 4096, 4096 and 1808.
    const size_t length = std::min(kPiece, moduleState_.size() - offset);
    if (std::memcmp(state + offset, moduleState_.data() + offset, length) != 0) {
      std::memcpy(state + offset, moduleState_.data() + offset, length);
    }
  }
}

void BootSnapshot::RestoreRegisters() { emu_.Registers().RestoreCheckpoint(); }

void BootSnapshot::RestoreVariables() {
  VariableStore &store = emu_.Variables();
  store.Assign(variables_);
  store.ClearCalls();
}

bool BootSnapshot::PoolAsTaken() const {
  SmramPool &pool = emu_.Pool();
  // The canary check goes first because damage it finds is then read from Faults.
  return pool.CheckCanaries() && pool.Faults().empty() && LiveBlockList(pool) == blocks_;
}

bool BootSnapshot::SmramAsTaken() const { return emu_.Pool().Matches(smram_); }

}  // namespace orvik::emu
