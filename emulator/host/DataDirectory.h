// Where the tool's data lives (firmware image, link map, platforms, scenarios): found from the
// running executable, so a build tree, an installed tree and a copied tree work alike and no
// absolute path is compiled in.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace orvik::emu {

// The folder of the running executable ("" when /proc/self/exe cannot be read).
std::filesystem::path ExecutableDirectory();
// <exe>/../share/orvik-ras (installed tree, and tools/ in a build tree) or <exe>/share/orvik-ras
// (programs at the top of a build tree); "" when neither exists.
std::filesystem::path DataDirectory();
// The platform names (file names without .json) shipped in the data directory, sorted.
std::vector<std::string> ShippedPlatformNames();

}  // namespace orvik::emu
