// Hardware model: the memory decoder registers, programmed from the model's layout as memory initialisation would.
#pragma once

namespace orvik::emu {

class Emulator;
// Called by Emulator::Prepare(); attaches this model to the emulator.
void InstallDecoderRegisters(Emulator &Emu);

}  // namespace orvik::emu
