// Helpers every subcommand uses: the platform, booting, status names, output.
#pragma once
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator/host/EfiStatusName.h"
#include "emulator/Emulator.h"
#include "emulator/firmware/NvramFile.h"
#include "emulator/firmware/VariableStore.h"
#include "emulator/hw/SavedMemConfigFields.h"
#include "emulator/model/PlatformFile.h"
#include "emulator/session/Session.h"
#include "tools/Command.h"

namespace orvik::tool {

// A failed operation: the tool prints the message and exits with 1.
class ToolFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Bad usage found after parsing: the tool prints the message and exits with 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using emu::EfiStatusName;

// File itself when it exists (or is a path), else the shipped platform of that name. Throws
// HostFileError (a bad input) naming the shipped platforms when there is none.
std::string ResolvePlatformPath(const std::string &file);
// The platform of --platform, or the built-in one. Throws PlatformLoadError.
emu::PlatformModel LoadPlatform(const ToolOptions &options);
// "platforms/x.json" or "built-in default platform".
std::string PlatformLabel(const ToolOptions &options);

// Chooses the driver every emulator of this run boots: --image, else (unless --linked) the
// image built beside the tool, else the linked library. Fills Options.imageFile with the
// choice. A named image that does not exist is a bad input (HostFileError).
void SelectDriver(ToolOptions &options);
// The image built beside the tool (its folder or the one above), or "".
std::string ImageBesideTool();

// The one variable file of every --nvram given (before or after the subcommand): the same file
// named twice is that file; two different files are a UsageError.
std::string OneVariableFile(const std::vector<std::string> &given);

// A session on the platform of --platform, with the variable file of --nvram unless
// EmulatorOptions names one; not booted yet.
std::unique_ptr<session::Session> OpenSession(const ToolOptions &options, emu::EmulatorOptions emulatorOptions = {});
// The same, booted; ToolFailure when the entry point failed or published nothing.
std::unique_ptr<session::Session> BootedSession(const ToolOptions &options, emu::EmulatorOptions emulatorOptions = {});

// A system address in decimal or 0x hex; UsageError naming Text (after Prefix) otherwise.
uint64_t ParseAddress(const std::string &text, const std::string &prefix = "");

// A variable file opened for a command that reads or edits it: locked for the command's whole
// run (as a booting run locks it), its store loaded. Throws HostFileError (a bad input) when the
// file does not exist and Create is false, or is not a variable image.
struct OpenedVariableFile {
  std::unique_ptr<emu::NvramFile> file;
  emu::VariableStore store;
  // Replaces the file with the store, atomically.
  void Save() { file->Replace(store.Image()); }
};
OpenedVariableFile OpenVariableFile(const std::string &path, const ToolOptions &options, bool create,
                                    size_t maxBytes = emu::NvramFile::kMaxImageBytes);

// One JSON value per line on stdout (the --json form).
void PrintJsonLine(const nlohmann::ordered_json &value);
// Indented JSON document on stdout.
void PrintJson(const nlohmann::ordered_json &value);
std::string Hex(uint64_t value, int digits = 8);
// A saved-configuration field's place as JSON: {"socket": 0, "channel": 1, "dimm": 0, "rank": 1}
// with only the levels the field has (controller fields: {"socket", "controller"}).
nlohmann::ordered_json SavedPlaceJson(const emu::SavedField &field);

// The silkscreen label of a DIMM slot (node, node-local channel, slot), "" when the platform
// file gives none or has no such slot.
std::string DimmLabel(const emu::PlatformModel &model, unsigned node, unsigned channel, unsigned dimm);

}  // namespace orvik::tool
