// Names of EFI status codes, for messages and machine-readable output.
#pragma once
#include <optional>
#include <string>

#include "driver/base/Base.h"

namespace orvik::emu {

// "EFI_SUCCESS", "EFI_NOT_FOUND", ...; an unknown code as "EFI_STATUS(0x...)".
std::string EfiStatusName(EFI_STATUS status);
// The status of a name EfiStatusName gives ("EFI_OUT_OF_RESOURCES"); none for another text.
std::optional<EFI_STATUS> EfiStatusByName(const std::string &name);

}  // namespace orvik::emu
