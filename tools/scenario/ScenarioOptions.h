// How the tool finds a scenario and its platform; shared by `scenario` and `report --scenario`.
#pragma once
#include <string>

#include "tools/Command.h"
#include "tools/scenario/ScenarioFile.h"

namespace orvik::tool::scenario {

// FILE as given, else a shipped scenario of that name (with or without .json).
std::string ScenarioPath(const std::string &File);
// Reads the scenario FILE names; a bad file is a UsageError (exit 2).
Scenario LoadScenarioForTool(const std::string &File);
// --platform wins; else the scenario's platform, a path taken from the scenario's folder.
ToolOptions PlatformOptions(const ToolOptions &Options, const Scenario &S);

}  // namespace orvik::tool::scenario
