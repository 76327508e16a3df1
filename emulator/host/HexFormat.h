// Hexadecimal text for the emulator's messages and files: "0x" and at least Digits upper-case
// digits ("0x0C024108"). One definition shared by the platform file, the image loader and the
// fault trap.
#pragma once
#include <cstdint>
#include <string>

namespace orvik::emu {

std::string HexString(uint64_t value, int digits = 8);

}  // namespace orvik::emu
