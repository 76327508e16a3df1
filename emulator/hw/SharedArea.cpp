/*
 * Defines an InstallSharedArea that leaves the emulator as it is.
 */
#include "emulator/hw/SharedArea.h"

#include "emulator/Emulator.h"

namespace orvik::emu {

void InstallSharedArea(Emulator &Emu) {}

}  // namespace orvik::emu
