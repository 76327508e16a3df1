// Hardware model: the memory decoder registers, programmed from the layout's address map
// (emulator/model/AddressMap.h) as memory initialisation would.
#pragma once
#include "emulator/model/AddressMap.h"

namespace orvik::emu {

class Emulator;
class RegisterFile;

// Writes every decoder register of Map into Registers.
void ProgramDecoderRegisters(const PlatformModel &model, const AddressMap &map, RegisterFile &registers);

// Called by Emulator::Prepare(); programs the decoders from the model's layout.
void InstallDecoderRegisters(Emulator &emu);

}  // namespace orvik::emu
