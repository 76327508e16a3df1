// Hardware model: per-channel counters advancing with virtual time, and their gate bits.
#pragma once

namespace orvik::emu {

class Emulator;
// Called by Emulator::Prepare(); attaches this model to the emulator.
void InstallChannelCounters(Emulator &Emu);

}  // namespace orvik::emu
