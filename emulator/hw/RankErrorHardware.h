// Hardware model: per-rank correctable-error counters, overflow status (write-one-to-clear) and error injection.
#pragma once

namespace orvik::emu {

class Emulator;
// Called by Emulator::Prepare(); attaches this model to the emulator.
void InstallRankErrorHardware(Emulator &Emu);

}  // namespace orvik::emu
