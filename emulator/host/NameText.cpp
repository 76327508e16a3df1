#include "emulator/host/NameText.h"

#include <cstdint>
#include <cstdio>

namespace orvik::emu {

namespace {

void AppendUtf8(std::string &out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string Utf16ToUtf8(std::u16string_view name, bool *valid) {
  std::string out;
  out.reserve(name.size());
  bool wellFormed = true;
  for (size_t i = 0; i < name.size(); i++) {
    const char16_t c = name[i];
    if (IsHigh(c) && i + 1 < name.size() && IsLow(name[i + 1])) {
      AppendUtf8(out, 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(name[i + 1]) - 0xDC00));
      i++;
    } else if (IsHigh(c) || IsLow(c)) {
      AppendUtf8(out, 0xFFFD);
      wellFormed = false;
    } else {
      AppendUtf8(out, c);
    }
  }
  if (valid != nullptr) *valid = wellFormed;
  return out;
}

bool Utf8ToUtf16(std::string_view text, std::u16string &out) {
  out.clear();
  for (size_t i = 0; i < text.size();) {
    const uint8_t lead = uint8_t(text[i]);
    size_t length;
    uint32_t c;
    uint32_t least;
    if (lead < 0x80) {
      out.push_back(char16_t(lead));
      i++;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, c = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; k++) {
      const uint8_t next = uint8_t(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
    i += length;
  }
  return true;
}

std::string ShownText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char escaped[8];
  for (char c : text) {
    const uint8_t byte = uint8_t(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out.push_back(c);
      continue;
    }
    std::snprintf(escaped, sizeof escaped, "\\u%04X", unsigned(byte));
    out += escaped;
  }
  return out;
}

}  // namespace orvik::emu
