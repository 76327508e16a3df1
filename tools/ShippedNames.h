// The platforms and scenarios the tool ships, by the names a user types for them.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvik::tool {

struct ShippedFile {
  std::string name;         // the file name without .json
  std::string description;  // the file's "description", "" when it has none
  std::string file;         // its path
};

// The shipped platforms (not the schema beside them) and scenarios, sorted by name.
std::vector<ShippedFile> ShippedPlatforms();
std::vector<ShippedFile> ShippedScenarios();

// The refusal of a name that is neither a file nor a shipped one, as every unreadable input is
// said: "NAME: cannot be read: no such file or shipped KIND; did you mean "X"? (shipped: ...)".
// Kind is "platform" or "scenario". Throws HostFileError (a bad input).
[[noreturn]] void RefuseUnknownName(const std::string &name, const std::string &kind,
                                    const std::vector<ShippedFile> &shipped);

// `platform list` and `scenario --list`: one line per file ("NAME  description"), or with Json
// one array of {"name", "description", "file"}.
void PrintShipped(const std::vector<ShippedFile> &shipped, bool json);

}  // namespace orvik::tool
