// Hardware model: the per-socket maintenance engine: rank passes over virtual time, done events, SMIs.
#pragma once

namespace orvik::emu {

class Emulator;
// Called by Emulator::Prepare(); attaches this model to the emulator.
void InstallMaintenanceEngine(Emulator &Emu);

}  // namespace orvik::emu
