#include "emulator/hw/RankErrorHardware.h"

#include "emulator/Emulator.h"

namespace orvik::emu {

void InstallRankErrorHardware(Emulator &Emu) {}

}  // namespace orvik::emu
