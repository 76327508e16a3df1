// What the error handler client and the maintenance engine saw, as the inject and smi
// subcommands print it.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "emulator/hw/ErrorHandlerClient.h"

namespace orvik::tool {

nlohmann::ordered_json ErrorSmiJson(const emu::ErrorSmiRecord &record);
// Readable lines, each starting with Indent.
std::string ErrorSmiText(const emu::ErrorSmiRecord &record, const std::string &indent);

}  // namespace orvik::tool
