/*
 * Formats a number as zero-padded hexadecimal text: 0x1F with 4 digits gives 0x001F.
 */
#include "emulator/host/HexFormat.h"

#include <cstdio>

namespace orvik::emu {

std::string HexString(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace orvik::emu
