#include "emulator/hw/MaintenanceEngine.h"

#include "emulator/Emulator.h"

namespace orvik::emu {

void InstallMaintenanceEngine(Emulator &Emu) {}

}  // namespace orvik::emu
