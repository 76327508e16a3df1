/*
 * Finds the data folder from the running executable's location and lists the platform files in it.
 * A folder that is not found gives an empty path or an empty list.
 */
#include "emulator/host/DataDirectory.h"

#include <algorithm>

namespace orvik::emu {

std::filesystem::path ExecutableDirectory() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : exe.parent_path();
}

std::filesystem::path DataDirectory() {
  std::filesystem::path exeDir = ExecutableDirectory();
  if (exeDir.empty()) return {};
  std::error_code error;
  // The first match wins: for /usr/bin/tool, /usr/share/orvik-ras comes before
  // /usr/bin/share/orvik-ras.
  for (const auto &candidate : {exeDir.parent_path() / "share" / "orvik-ras", exeDir / "share" / "orvik-ras"}) {
    if (std::filesystem::is_directory(candidate, error)) return candidate;
  }
  return {};
}

std::vector<std::string> ShippedPlatformNames() {
  std::vector<std::string> names;
  std::filesystem::path folder = DataDirectory() / "platforms";
  std::error_code error;
  // With an empty data directory, folder would be the relative path "platforms" and depend on the
  // working directory.
  if (DataDirectory().empty() || !std::filesystem::is_directory(folder, error)) return names;
  for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
    // platform.schema.json sits beside the platforms but is not one.
    std::string stem = entry.path().stem().string();
    if (entry.path().extension() == ".json" && !stem.ends_with(".schema")) names.push_back(stem);
  }
  // Directory iteration has no defined order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orvik::emu
