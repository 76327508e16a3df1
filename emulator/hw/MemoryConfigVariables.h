// Hardware model: the "MemoryConfig" variables memory initialisation leaves.
#pragma once

namespace orvik::emu {

class Emulator;
// Called by Emulator::Prepare(); attaches this model to the emulator.
void InstallMemoryConfigVariables(Emulator &Emu);

}  // namespace orvik::emu
