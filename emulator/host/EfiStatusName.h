// Names of EFI status codes, for messages and machine-readable output.
#pragma once
#include <string>

#include "driver/base/Base.h"

namespace orvik::emu {

// "EFI_SUCCESS", "EFI_NOT_FOUND", ...; an unknown code as "EFI_STATUS(0x...)".
std::string EfiStatusName(EFI_STATUS status);

}  // namespace orvik::emu
