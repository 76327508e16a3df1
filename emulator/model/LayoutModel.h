// Platform-file section "layout": memory layout and interleaving; the decoder registers are programmed from it.
#pragma once
#include <nlohmann/json.hpp>

#include "emulator/model/ModelError.h"

namespace orvik::emu {

struct LayoutModel {};

// Reads the section (Section is null when the file has none: defaults apply). Pointer is the
// section's JSON pointer, for PlatformFileError.
void ParseLayout(const nlohmann::json *Section, const std::string &Pointer, LayoutModel &Out);
// The section as a platform file holds it; a dump loads back to the same model.
nlohmann::json DumpLayout(const LayoutModel &Model);

}  // namespace orvik::emu
