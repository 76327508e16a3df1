#include "emulator/HexFormat.h"

#include <cstdio>

namespace orvik::emu {

std::string HexString(uint64_t Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace orvik::emu
