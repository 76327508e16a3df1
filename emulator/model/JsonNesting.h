// Every JSON document the tool reads (platform, scenario, import) is refused past a fixed depth
// of nested objects and lists, while it is parsed: the library copies, compares and prints
// values recursively, so a document 10,000 levels deep would overflow the stack later.
#pragma once
#include <cstddef>

#include <nlohmann/json.hpp>

namespace orvik::emu {

inline constexpr size_t kMaxJsonNesting = 64;

// Throws PlatformFileError at Pointer when a value opened at Depth (0: the document itself)
// would be one level too many.
void CheckJsonNesting(size_t depth, const std::string &pointer = "");

// A parser callback for nlohmann::json::parse that does the same (it knows no pointer).
nlohmann::json::parser_callback_t JsonNestingLimit();

}  // namespace orvik::emu
