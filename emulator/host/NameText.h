// UTF-16 names (variables, chunks) as the host's text carries them: UTF-8 both ways.
#pragma once
#include <string>
#include <string_view>

namespace orvik::emu {

// Name as UTF-8. A code unit that is half of no pair comes out as U+FFFD; Valid (when given)
// tells whether the name was well-formed UTF-16.
std::string Utf16ToUtf8(std::u16string_view name, bool *valid = nullptr);

// Text decoded from UTF-8 into Out; false (Out unspecified) on bytes that are not UTF-8:
// stray continuation bytes, truncated or overlong sequences, surrogates, values past U+10FFFF.
bool Utf8ToUtf16(std::string_view text, std::u16string &out);

// Text for a message: control characters (a NUL, an escape sequence) as \u00XX, so the message
// shows the value whole and cannot drive the terminal. Other bytes are kept.
std::string ShownText(std::string_view text);

}  // namespace orvik::emu
