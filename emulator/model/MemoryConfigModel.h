// Platform-file section "memoryConfig": the saved memory configuration and how it is cut into chunk variables.
#pragma once
#include <nlohmann/json.hpp>

#include "emulator/model/ModelError.h"

namespace orvik::emu {

struct MemoryConfigModel {};

// Reads the section (Section is null when the file has none: defaults apply). Pointer is the
// section's JSON pointer, for PlatformFileError.
void ParseMemoryConfig(const nlohmann::json *Section, const std::string &Pointer, MemoryConfigModel &Out);
// The section as a platform file holds it; a dump loads back to the same model.
nlohmann::json DumpMemoryConfig(const MemoryConfigModel &Model);

}  // namespace orvik::emu
