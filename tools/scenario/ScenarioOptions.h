// How the tool finds a scenario and its platform; shared by `scenario` and `report --scenario`.
#pragma once
#include <string>

#include "emulator/Emulator.h"
#include "tools/Command.h"
#include "tools/scenario/ScenarioFile.h"

namespace orvik::tool::scenario {

// FILE as given, else a shipped scenario of that name (with or without .json); a name that is
// neither is refused with the shipped names (HostFileError, a bad input).
std::string ScenarioPath(const std::string &file);
// Reads the scenario FILE names; throws HostFileError or ScenarioFileError (both exit 2).
Scenario LoadScenarioForTool(const std::string &file);
// The emulator options of a scenario's machines: its faults on top of the platform's.
emu::EmulatorOptions EmulatorOptionsOf(const Scenario &s);
// --platform wins; else the scenario's platform, a path taken from the scenario's folder.
ToolOptions PlatformOptions(const ToolOptions &options, const Scenario &s);

}  // namespace orvik::tool::scenario
