// The one number parser of platform files and the tool: what it reads and what it refuses.
#include <gtest/gtest.h>

#include "emulator/host/NumberParse.h"
#include "emulator/model/PlatformFile.h"

using orvik::emu::NumberForm;
using orvik::emu::ParseUnsigned;

// The form decides what digits without a prefix mean: "010" is 10 as DecimalOrHex and 0x10 as
// BareHex. A 0x prefix is accepted in both.
TEST(NumberParse, ReadsDecimalAndPrefixedHexOnly) {
  struct Case {
    const char *text;
    NumberForm form;
    uint64_t value;
  };
  // Both ends of the range are covered: UINT64_MAX is read in decimal and in hex. The hex 1 has 19
  // digits, more than the 16 that fill 64 bits, so a limit on the number of digits would wrongly
  // refuse it.
  const Case cases[] = {
      {"0", NumberForm::DecimalOrHex, 0},
      {"010", NumberForm::DecimalOrHex, 10},  // a leading 0 is decimal, never octal
      {"0x1F", NumberForm::DecimalOrHex, 0x1F},
      {"0XaBc", NumberForm::DecimalOrHex, 0xABC},
      {"18446744073709551615", NumberForm::DecimalOrHex, UINT64_MAX},
      {"0xFFFFFFFFFFFFFFFF", NumberForm::DecimalOrHex, UINT64_MAX},
      {"0x0000000000000000001", NumberForm::DecimalOrHex, 1},  // leading zeros are not bits
      {"40001240", NumberForm::BareHex, 0x40001240},
      {"0x40001240", NumberForm::BareHex, 0x40001240},
      {"010", NumberForm::BareHex, 0x10},
  };
  for (const Case &c : cases) {
    auto parsed = ParseUnsigned(c.text, c.form);
    EXPECT_TRUE(parsed.ok) << c.text << ": " << parsed.why;
    EXPECT_EQ(parsed.value, c.value) << c.text;
  }
}

// Parsing has to take the whole text: "1F" and "12.5" are refused, not read as 1 and 12. Signs,
// spaces and a bare 0x have reasons of their own ahead of the general one. 18446744073709551616 is
// one more than UINT64_MAX, and 10000000000000000 is too wide just because BareHex reads it as 17
// hex digits.
TEST(NumberParse, RefusesWithTheReason) {
  struct Case {
    const char *text;
    NumberForm form;
    const char *why;
  };
  const Case cases[] = {
      {"", NumberForm::DecimalOrHex, "no digits"},
      {"-1", NumberForm::DecimalOrHex, "a sign is not allowed"},
      {"+5", NumberForm::DecimalOrHex, "a sign is not allowed"},
      {" 5", NumberForm::DecimalOrHex, "spaces are not allowed"},
      {"5 6", NumberForm::DecimalOrHex, "spaces are not allowed"},
      {"0x", NumberForm::DecimalOrHex, "no digits after 0x"},
      {"0o17", NumberForm::DecimalOrHex, "use decimal digits, or 0x and hex digits"},
      {"0b101", NumberForm::DecimalOrHex, "use decimal digits, or 0x and hex digits"},
      {"1F", NumberForm::DecimalOrHex, "use decimal digits, or 0x and hex digits"},
      {"12.5", NumberForm::DecimalOrHex, "use decimal digits, or 0x and hex digits"},
      {"1e3", NumberForm::DecimalOrHex, "use decimal digits, or 0x and hex digits"},
      {"18446744073709551616", NumberForm::DecimalOrHex, "more than 64 bits"},
      {"0x10000000000000000", NumberForm::DecimalOrHex, "more than 64 bits"},
      {"10000000000000000", NumberForm::BareHex, "more than 64 bits"},
      {"40001G40", NumberForm::BareHex, "use hex digits"},
  };
  for (const Case &c : cases) {
    auto parsed = ParseUnsigned(c.text, c.form);
    EXPECT_FALSE(parsed.ok) << '"' << c.text << '"';
    // The whole reason is compared, so rewording a message in the parser means changing it here
    // too.
    EXPECT_STREQ(parsed.why, c.why) << '"' << c.text << '"';
  }
}

// The platform loader reads its strings with the same parser.
TEST(NumberParse, PlatformFileStringsMeanWhatTheToolReads) {
  std::string text = orvik::emu::DefaultPlatformText();
  // The edit is made on the text itself: it finds the key, takes the value to end at the next
  // comma, newline or brace, and puts a quoted string in its place.
  size_t at = text.find("\"processors\": ");
  ASSERT_NE(at, std::string::npos);
  size_t end = text.find_first_of(",\n}", at);
  std::string edited = text.substr(0, at) + "\"processors\": \"010\"" + text.substr(end);
  // 10 and not 8: the loader must not read the leading zero as octal.
  EXPECT_EQ(orvik::emu::LoadPlatformText(edited, "edited.json").processors, 10u);
  // The same sign, prefix, space and width errors as above, now surfacing as the loader's own
  // exception type.
  for (const char *bad : {"\"-1\"", "\"0o10\"", "\" 10\"", "\"0x10000000000000000\""}) {
    std::string refused = text.substr(0, at) + "\"processors\": " + bad + text.substr(end);
    EXPECT_THROW(orvik::emu::LoadPlatformText(refused, "refused.json"), orvik::emu::PlatformLoadError) << bad;
  }
}
