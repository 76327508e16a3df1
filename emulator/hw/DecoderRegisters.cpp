/*
 * Supplies the decoder install hook, which leaves the emulator unchanged.
 */
#include "emulator/hw/DecoderRegisters.h"

#include "emulator/Emulator.h"

namespace orvik::emu {

void InstallDecoderRegisters(Emulator &Emu) {}

}  // namespace orvik::emu
