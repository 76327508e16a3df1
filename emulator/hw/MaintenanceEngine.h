// Hardware model: the per-socket maintenance engine: rank passes over virtual time, done events, SMIs.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace orvik::emu {

class Emulator;

// One rank the engine of a node worked on.
struct EngineVisit {
  uint8_t node = 0;
  uint8_t channel = 0;  // ENGINE_POSITION_HIGH [11:10] when it started
  uint8_t rank = 0;     // ENGINE_POSITION_HIGH [7:4]: DIMM x 4 + rank-in-DIMM
  uint64_t startUs = 0;
  uint64_t doneUs = 0;  // 0 while it works or when it was stopped first
  uint64_t number = 0;  // 1 for the first rank any engine started, counting up
};

// Per node: writing ENGINE_CONTROL with bit 31 set (and bit 29 clear) to an idle engine
// starts it on the rank in ENGINE_POSITION_HIGH; after the errors section's
// engineRankMicroseconds of virtual time it sets bit 29 (bit 31 stays) and raises an SMI
// (latched while in SMM). Writing bit 31 clear stops it.
class MaintenanceEngine {
 public:
  explicit MaintenanceEngine(Emulator &emu) : emu_(emu) {}

  bool Working(uint8_t node) const { return node < 8 && working_[node]; }
  // Virtual time at which the first working engine finishes.
  std::optional<uint64_t> NextDoneMicroseconds() const;
  // Advances the clock to that time (its SMI runs); false when no engine works.
  bool RunToNextDone();
  // The ranks started most recently (at most kKeptVisits, oldest first): a long run keeps a
  // bounded history, so its cost per SMI and its memory do not grow with the SMIs so far.
  const std::deque<EngineVisit> &Visits() const { return visits_; }
  static constexpr size_t kKeptVisits = 64;
  // The rank the engine of Node works on or worked on last (number 0: none yet).
  const EngineVisit &CurrentVisit(uint8_t node) const { return current_[node & 7]; }
  // The last rank the engine of Node finished (number 0: none yet).
  const EngineVisit &LastFinished(uint8_t node) const { return finished_[node & 7]; }
  // Raises the SMI of an engine that finished while the processor was in SMM.
  void DeliverPendingSmi();

  // Register and clock behaviour (called by the hooks installed by InstallMaintenanceEngine).
  void OnControlWrite(uint8_t node, uint32_t written);
  void OnClock(uint64_t nowUs);
  void Start(uint8_t node);

 private:
  Emulator &emu_;
  std::array<bool, 8> working_{};
  std::array<uint64_t, 8> doneAt_{};
  std::array<EngineVisit, 8> current_{};
  std::array<EngineVisit, 8> finished_{};
  std::deque<EngineVisit> visits_;
  uint64_t started_ = 0;
  bool smiPending_ = false;
  bool delivering_ = false;
};

// Called by Emulator::Prepare(); attaches this model to the emulator.
void InstallMaintenanceEngine(Emulator &emu);
// The model attached to Emu, or null before InstallMaintenanceEngine ran on it.
MaintenanceEngine *MaintenanceEngineOf(Emulator &emu);

}  // namespace orvik::emu
