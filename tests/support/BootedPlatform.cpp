#include "tests/support/BootedPlatform.h"

#include "emulator/DataDirectory.h"

namespace orvik::test {

emu::PlatformModel PlatformFromFile(const std::string &Name) {
  return emu::LoadPlatformFile(std::string(ORVIK_SOURCE_DIR) + "/platforms/" + Name + ".json");
}

std::vector<std::string> AllPlatformNames() { return emu::ShippedPlatformNames(); }

BootedPlatform BootAfter(emu::PlatformModel Model, const std::function<void(emu::Emulator &)> &Change,
                         emu::EmulatorOptions Options) {
  BootedPlatform booted;
  booted.session = std::make_unique<session::Session>(std::move(Model), std::move(Options));
  booted.emu = &booted.session->Prepare();
  Change(*booted.emu);
  booted.status = booted.session->Boot().entryStatus;
  booted.table = booted.session->Table();
  return booted;
}

BootedPlatform Boot(emu::PlatformModel Model, emu::EmulatorOptions Options) {
  return BootAfter(std::move(Model), [](emu::Emulator &) {}, std::move(Options));
}

BootedPlatform BootPlatform(const std::string &Name, emu::EmulatorOptions Options) {
  if (Name.empty() || Name == "built-in") return Boot(emu::LoadDefaultPlatform(), std::move(Options));
  return Boot(PlatformFromFile(Name), std::move(Options));
}

}  // namespace orvik::test
