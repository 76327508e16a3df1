// The one reader of numbers given as text, shared by platform files and every number the tool
// takes: decimal digits, or 0x/0X and hex digits, and nothing else. No sign, no spaces, no
// octal (a leading 0 is still decimal, so "010" is ten everywhere), at most 64 bits.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace orvik::emu {

enum class NumberForm {
  DecimalOrHex,  // "4096", "0x1000"
  BareHex,       // "1000" is 0x1000, as logs print addresses; "0x1000" is read too
};

struct ParsedNumber {
  bool ok = false;
  uint64_t value = 0;
  const char *why = "";  // when refused: what is wrong, e.g. "a sign is not allowed"
};

namespace number_detail {
inline int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
// Why Text, which is not a number, is refused.
inline const char *Refusal(std::string_view text, NumberForm form) {
  if (text.empty()) return "no digits";
  for (char c : text) {
    if (IsSpace(c)) return "spaces are not allowed";
  }
  if (text[0] == '-' || text[0] == '+') return "a sign is not allowed";
  if (text.size() == 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return "no digits after 0x";
  return form == NumberForm::BareHex ? "use hex digits" : "use decimal digits, or 0x and hex digits";
}
}  // namespace number_detail

// Inline: the translation stream reads a million of these a second.
inline ParsedNumber ParseUnsigned(std::string_view text, NumberForm form = NumberForm::DecimalOrHex) {
  using namespace number_detail;
  bool hex = form == NumberForm::BareHex;
  std::string_view digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    hex = true;
    digits.remove_prefix(2);
  }
  if (digits.empty()) return {false, 0, Refusal(text, form)};
  uint64_t value = 0;
  const unsigned base = hex ? 16 : 10;
  for (char c : digits) {
    int d = DigitValue(c, hex);
    if (d < 0) return {false, 0, Refusal(text, form)};
    if (value > (UINT64_MAX - unsigned(d)) / base) return {false, 0, "more than 64 bits"};
    value = value * base + unsigned(d);
  }
  return {true, value, ""};
}

// "\"-1\" is not a number: a sign is not allowed"
inline std::string NumberRefusal(std::string_view text, const ParsedNumber &parsed) {
  return "\"" + std::string(text) + "\" is not a number: " + parsed.why;
}

}  // namespace orvik::emu
