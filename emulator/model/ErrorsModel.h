// Platform-file section "errors": correctable-error thresholds and maintenance-engine timing.
#pragma once
#include <nlohmann/json.hpp>

#include "emulator/model/ModelError.h"

namespace orvik::emu {

struct ErrorsModel {};

// Reads the section (Section is null when the file has none: defaults apply). Pointer is the
// section's JSON pointer, for PlatformFileError.
void ParseErrors(const nlohmann::json *Section, const std::string &Pointer, ErrorsModel &Out);
// The section as a platform file holds it; a dump loads back to the same model.
nlohmann::json DumpErrors(const ErrorsModel &Model);

}  // namespace orvik::emu
