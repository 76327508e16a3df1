// A platform file naming one key twice in an object is refused: a JSON reader would silently
// keep one of the two values.
#pragma once
#include <string>

namespace orvik::emu {

// Throws PlatformFileError at the JSON pointer of the second occurrence. Text that is not JSON
// is left to the parser, which reports it with its line.
void RefuseDuplicateKeys(const std::string &text);

}  // namespace orvik::emu
