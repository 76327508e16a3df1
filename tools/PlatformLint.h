// `platform lint FILE`: the inconsistencies the loader accepts, one "file: pointer: warning" line each.
#pragma once
#include "tools/Command.h"

namespace orvik::tool {

void AddPlatformLint(CLI::App *platform, const ToolOptions &options);

}  // namespace orvik::tool
