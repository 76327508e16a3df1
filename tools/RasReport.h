// What the error handler client and the maintenance engine saw, as the inject and smi
// subcommands print it.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "emulator/hw/ErrorHandlerClient.h"

namespace orvik::tool {

nlohmann::ordered_json ErrorSmiJson(const emu::ErrorSmiRecord &Record);
// Readable lines, each starting with Indent.
std::string ErrorSmiText(const emu::ErrorSmiRecord &Record, const std::string &Indent);

}  // namespace orvik::tool
