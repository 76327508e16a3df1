/*
 * Loads platform models and boots them into a BootedPlatform for tests. Boot and BootPlatform both
 * end in BootAfter, which alone creates the session, so Prepare, the caller's change, Boot and the
 * table lookup run in one fixed order.
 */
#include "tests/support/BootedPlatform.h"

#include "emulator/host/DataDirectory.h"

namespace orvik::test {

emu::PlatformModel PlatformFromFile(const std::string &name) {
  return emu::LoadPlatformFile(std::string(ORVIK_SOURCE_DIR) + "/platforms/" + name + ".json");
}

std::vector<std::string> AllPlatformNames() { return emu::ShippedPlatformNames(); }

BootedPlatform BootAfter(emu::PlatformModel model, const std::function<void(emu::Emulator &)> &change,
                         emu::EmulatorOptions options) {
  BootedPlatform booted;
  booted.session = std::make_unique<session::Session>(std::move(model), std::move(options));
  // The session owns the machine and emu only points to it, so emu must not be used once the
  // session is gone.
  booted.emu = &booted.session->Prepare();
  change(*booted.emu);
  booted.status = booted.session->Boot().entryStatus;
  booted.table = booted.session->Table();
  return booted;
}

BootedPlatform Boot(emu::PlatformModel model, emu::EmulatorOptions options) {
  return BootAfter(
      std::move(model), [](emu::Emulator &) {}, std::move(options));
}

BootedPlatform BootPlatform(const std::string &name, emu::EmulatorOptions options) {
  if (name.empty() || name == "built-in") return Boot(emu::LoadDefaultPlatform(), std::move(options));
  return Boot(PlatformFromFile(name), std::move(options));
}

}  // namespace orvik::test
