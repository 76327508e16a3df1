/*
 * Turns a scenario argument into a file to load, and the loaded scenario into emulator and tool
 * options.
 */
#include "tools/scenario/ScenarioOptions.h"

#include <filesystem>

#include "emulator/host/DataDirectory.h"
#include "emulator/host/HostFile.h"
#include "tools/ShippedNames.h"
#include "tools/ToolSupport.h"

namespace orvik::tool::scenario {

namespace fs = std::filesystem;

std::string ScenarioPath(const std::string &file) {
  if (emu::PathIsThere(file) || file.find('/') != std::string::npos) return file;
  const std::string name = file.ends_with(".json") ? file : file + ".json";
  const fs::path shipped = emu::DataDirectory() / "scenarios" / name;
  // With an empty data directory the path would be relative, so a scenarios folder under the
  // current directory could match by accident.
  if (!emu::DataDirectory().empty() && fs::exists(shipped)) return shipped.string();
  RefuseUnknownName(file, "scenario", ShippedScenarios());
}

Scenario LoadScenarioForTool(const std::string &file) { return LoadScenarioFile(ScenarioPath(file)); }

emu::EmulatorOptions EmulatorOptionsOf(const Scenario &s) {
  emu::EmulatorOptions out;
  out.faults = s.faults;
  return out;
}

ToolOptions PlatformOptions(const ToolOptions &options, const Scenario &s) {
  ToolOptions out = options;
  if (!options.platformFile.empty() || s.platform.empty()) return out;
  out.platformFile = s.platform;
  // For scenario "a/s.json" and platform "p/x.json" this is "a/p/x.json"; if that does not exist,
  // or the platform has no slash, the scenario's text is passed on unchanged.
  const fs::path beside = fs::path(s.file).parent_path() / s.platform;
  if (s.platform.find('/') != std::string::npos && fs::path(s.platform).is_relative() && fs::exists(beside)) {
    out.platformFile = beside.string();
  }
  return out;
}

}  // namespace orvik::tool::scenario
