// Hardware model: the shared mailbox area and its protocol.
#pragma once

namespace orvik::emu {

class Emulator;
// Called by Emulator::Prepare(); attaches this model to the emulator.
void InstallSharedArea(Emulator &Emu);

}  // namespace orvik::emu
