// A booted emulator as one round of work may change it, taken once and restored after every
// round instead of booting again (fuzzers run a round per input): the register file, through
// its checkpoint, the variables and the linked driver's module state are put back; the SMRAM
// arena, its live blocks, canaries and recorded faults are compared with what they were. The
// module state of a firmware image, the virtual clock and the host-side state of the hardware
// models (timers, latched SMIs, the error handler's records) are not part of it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "driver/base/Base.h"
#include "emulator/firmware/VariableStore.h"

namespace orvik::emu {

class Emulator;

class BootSnapshot {
 public:
  // Takes the snapshot of Emu as it stands (booted) and sets the register checkpoint.
  explicit BootSnapshot(Emulator &emu);
  BootSnapshot(const BootSnapshot &) = delete;
  BootSnapshot &operator=(const BootSnapshot &) = delete;

  // Registers, variables and module state back as taken (the register access log and
  // counters are left to RegisterFile::ClearLog).
  void Restore();
  void RestoreRegisters();
  void RestoreVariables();
  void RestoreModuleState();  // the linked driver's; nothing for an image
  // The same blocks are live, every canary is intact and the pool recorded no fault.
  bool PoolAsTaken() const;
  // Every SMRAM byte as taken (a full compare: for rounds that must leave SMRAM alone).
  bool SmramAsTaken() const;

 private:
  Emulator &emu_;
  VariableStore::Map variables_;
  std::vector<uint8_t> smram_;
  std::vector<uint8_t> moduleState_;                 // empty when the emulator runs an image
  std::vector<std::pair<uint64_t, size_t>> blocks_;  // address, size
};

}  // namespace orvik::emu
