// UTF-16 names to and from UTF-8, and message text with its control characters escaped.
#include "emulator/host/NameText.h"

#include <gtest/gtest.h>

namespace orvik::emu {
namespace {

TEST(NameText, Utf8DecodesToUtf16AndBackIncludingPairs) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } kCases[] = {
      {"MemoryConfig0", u"MemoryConfig0"},
      {"\xC3\xA9", u"\u00E9"},                // two bytes
      {"\xE2\x82\xAC", u"\u20AC"},            // three
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},  // four: a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},  // U+10FFFF, the last
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.utf8);
    std::u16string decoded;
    ASSERT_TRUE(Utf8ToUtf16(c.utf8, decoded));
    EXPECT_EQ(decoded, c.utf16);
    bool valid = false;
    EXPECT_EQ(Utf16ToUtf8(c.utf16, &valid), c.utf8);
    EXPECT_TRUE(valid);
  }
}

TEST(NameText, BytesThatAreNotUtf8AreRefused) {
  for (const std::string bad : {
           "\xC3",              // truncated
           "\xA9",              // a continuation byte first
           "\xC3\x41",          // a lead byte followed by no continuation
           "\xC0\xAF",          // overlong '/'
           "\xE0\x80\xAF",      // overlong, three bytes
           "\xED\xA0\x80",      // a surrogate (U+D800) spelled out
           "\xF4\x90\x80\x80",  // past U+10FFFF
           "\xF8\x88\x80\x80\x80",
       }) {
    std::u16string out;
    EXPECT_FALSE(Utf8ToUtf16(bad, out)) << testing::PrintToString(bad);
  }
}

TEST(NameText, CodeUnitsOfNoPairShowAsReplacementAndMarkTheNameInvalid) {
  const struct {
    std::u16string name;
    std::string shown;
  } kCases[] = {
      {u"\xD800"
       u"A",
       "\xEF\xBF\xBD"
       "A"},                                          // a high surrogate before no low one
      {u"A\xDC00", "A\xEF\xBF\xBD"},                  // a low surrogate alone
      {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a pair in the wrong order
      {u"\xD83D", "\xEF\xBF\xBD"},                    // a high surrogate at the end
  };
  for (const auto &c : kCases) {
    bool valid = true;
    EXPECT_EQ(Utf16ToUtf8(c.name, &valid), c.shown);
    EXPECT_FALSE(valid);
  }
}

TEST(NameText, ShownTextEscapesControlCharactersOnly) {
  EXPECT_EQ(ShownText(std::string("8\0x", 3)), "8\\u0000x");
  EXPECT_EQ(ShownText("a\x1b[2J\n\x7f"), "a\\u001B[2J\\u000A\\u007F");
  EXPECT_EQ(ShownText("\xC3\xA9 \\u0000 \"q\""), "\xC3\xA9 \\u0000 \"q\"");
}

}  // namespace
}  // namespace orvik::emu
