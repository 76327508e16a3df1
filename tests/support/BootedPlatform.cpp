#include "tests/support/BootedPlatform.h"

#include "emulator/DataDirectory.h"

namespace orvik::test {

emu::PlatformModel PlatformFromFile(const std::string &Name) {
  return emu::LoadPlatformFile(std::string(ORVIK_SOURCE_DIR) + "/platforms/" + Name + ".json");
}

std::vector<std::string> AllPlatformNames() { return emu::ShippedPlatformNames(); }

BootedPlatform Boot(emu::PlatformModel Model, emu::EmulatorOptions Options) {
  BootedPlatform booted;
  booted.emu = std::make_unique<emu::Emulator>(std::move(Model), std::move(Options));
  booted.status = booted.emu->Boot();
  booted.table = booted.emu->Services();
  return booted;
}

BootedPlatform BootPlatform(const std::string &Name, emu::EmulatorOptions Options) {
  if (Name.empty() || Name == "built-in") return Boot(emu::LoadDefaultPlatform(), std::move(Options));
  return Boot(PlatformFromFile(Name), std::move(Options));
}

}  // namespace orvik::test
