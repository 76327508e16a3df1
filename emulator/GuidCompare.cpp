#include "emulator/GuidCompare.h"

#include <cctype>
#include <cstdio>

namespace orvik::emu {

std::string GuidToString(const EFI_GUID &G) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2,
                G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5],
                G.Data4[6], G.Data4[7]);
  return text;
}

bool GuidFromString(const std::string &Text, EFI_GUID &Guid) {
  if (Text.size() != 36) return false;
  for (size_t i = 0; i < Text.size(); i++) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? Text[i] != '-' : !std::isxdigit(uint8_t(Text[i]))) return false;
  }
  auto hex = [&](size_t At, size_t Digits) { return std::stoull(Text.substr(At, Digits), nullptr, 16); };
  Guid.Data1 = UINT32(hex(0, 8));
  Guid.Data2 = UINT16(hex(9, 4));
  Guid.Data3 = UINT16(hex(14, 4));
  for (size_t b = 0; b < 8; b++) Guid.Data4[b] = UINT8(hex(b < 2 ? 19 + 2 * b : 24 + 2 * (b - 2), 2));
  return true;
}

}  // namespace orvik::emu
