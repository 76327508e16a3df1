#include "emulator/hw/MemoryConfigVariables.h"

#include "emulator/Emulator.h"

namespace orvik::emu {

void InstallMemoryConfigVariables(Emulator &Emu) {}

}  // namespace orvik::emu
