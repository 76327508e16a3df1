// A platform file naming one key twice in an object is refused: a JSON reader would silently
// keep one of the two values.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace orvik::emu {

// The document of Text, comments allowed, in one pass. A key given twice throws
// PlatformFileError at the JSON pointer of the second occurrence; text that is not JSON throws
// as nlohmann::json::parse does.
nlohmann::json ParseRefusingDuplicateKeys(const std::string &text);

// The same check alone, before any other parse of Text (a scenario, an import's JSON): builds
// nothing, so any depth is walked without recursion. Text that is not JSON passes, for the
// parse after it to report.
void RefuseDuplicateKeys(const std::string &text);

}  // namespace orvik::emu
