// Test fixture: a platform model from platforms/ (or the built-in default), booted in a
// session, and the published table reached by word as other SMM code would.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/ServiceTable.h"
#include "emulator/Emulator.h"
#include "emulator/model/PlatformFile.h"
#include "emulator/session/Session.h"

namespace orvik::test {

// platforms/NAME.json of the source tree.
emu::PlatformModel PlatformFromFile(const std::string &name);
// Names (without .json) of every file in platforms/.
std::vector<std::string> AllPlatformNames();

struct BootedPlatform {
  std::unique_ptr<session::Session> session;
  emu::Emulator *emu = nullptr;  // the session's machine
  EFI_STATUS status = EFI_NOT_STARTED;
  RAS_SERVICE_TABLE *table = nullptr;  // null when nothing was published

  emu::Emulator &operator*() { return *emu; }
  emu::Emulator *operator->() { return emu; }
  // Word Index (0..50) of the published table.
  UINT64 Word(size_t index) const { return reinterpret_cast<const UINT64 *>(table)[index]; }
  // The service in word Index, as a function pointer of type F.
  template <typename F>
  F Slot(size_t index) const {
    return reinterpret_cast<F>(Word(index));
  }
};

// Prepares a session of Model with Options, lets Change adjust the machine (registers,
// variables, the clock) before the driver runs, and boots.
BootedPlatform BootAfter(emu::PlatformModel model, const std::function<void(emu::Emulator &)> &change,
                         emu::EmulatorOptions options = {});
// Builds a session of Model with Options and boots it.
BootedPlatform Boot(emu::PlatformModel model, emu::EmulatorOptions options = {});
// The same for platforms/NAME.json ("" or "built-in" for the built-in default).
BootedPlatform BootPlatform(const std::string &name = "", emu::EmulatorOptions options = {});

}  // namespace orvik::test
