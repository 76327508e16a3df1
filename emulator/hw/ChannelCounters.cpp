#include "emulator/hw/ChannelCounters.h"

#include "emulator/Emulator.h"

namespace orvik::emu {

void InstallChannelCounters(Emulator &Emu) {}

}  // namespace orvik::emu
