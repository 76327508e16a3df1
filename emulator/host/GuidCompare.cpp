/*
 * Converts a GUID to its 36-character text and back, both with the same field layout.
 */
#include "emulator/host/GuidCompare.h"

#include <cctype>
#include <cstdio>

namespace orvik::emu {

std::string GuidToString(const EFI_GUID &g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// The whole text is checked before guid is written, so a refused text leaves it unchanged.
bool GuidFromString(const std::string &text, EFI_GUID &guid) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); i++) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(uint8_t(text[i]))) return false;
  }
  auto hex = [&](size_t at, size_t digits) { return std::stoull(text.substr(at, digits), nullptr, 16); };
  guid.Data1 = UINT32(hex(0, 8));
  guid.Data2 = UINT16(hex(9, 4));
  guid.Data3 = UINT16(hex(14, 4));
  // Bytes 0 and 1 start at 19 and 21; the rest follow the dash at 23, from 24 up to 34.
  for (size_t b = 0; b < 8; b++) guid.Data4[b] = UINT8(hex(b < 2 ? 19 + 2 * b : 24 + 2 * (b - 2), 2));
  return true;
}

}  // namespace orvik::emu
