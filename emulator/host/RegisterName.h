// Names of the registers the driver touches, taken from the driver's register map
// (driver/platform/*Registers.h): "RANK_OVERFLOW_STATUS", "SAD_RULE[3]", "RIR_ENTRY[1][2]".
#pragma once
#include <cstdint>
#include <string>

namespace orvik::emu {

// The register at CsrAddress, or "" when the register map does not name it.
std::string RegisterName(uint32_t csrAddress);

}  // namespace orvik::emu
