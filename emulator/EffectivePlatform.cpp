/*
 * Builds a temporary emulator, runs Prepare without Boot, and dumps its model and registers as
 * indented JSON.
 */
#include "emulator/EffectivePlatform.h"

#include "emulator/Emulator.h"
#include "emulator/model/PlatformFile.h"

namespace orvik::emu {

std::string DumpEffectivePlatform(const PlatformModel &model) {
  Emulator emu(model);
  emu.Prepare();
  return DumpPlatform(emu.Model(), &emu.Registers()).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

}  // namespace orvik::emu
