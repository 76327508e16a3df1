// Extra sections of `orvik-ras platform show` (the address map, ...): a file registers one
// with ORVIK_PLATFORM_SHOW_SECTION; they print after the topology, in name order.
#pragma once
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "emulator/Emulator.h"
#include "tools/Command.h"

namespace orvik::tool {

// Emu is prepared (boot-time programming done) and booted. Text goes to Out; with --json the
// section fills Json (an object stored under the section's name).
using ShowSection = std::function<void(emu::Emulator &emu, std::ostream &out, nlohmann::ordered_json &json)>;
bool RegisterShowSection(const std::string &name, ShowSection section);
const std::map<std::string, ShowSection> &ShowSections();

#define ORVIK_PLATFORM_SHOW_SECTION(Name, Fn) \
  static const bool ORVIK_TOOL_COMMAND_CAT(kShowSection, __COUNTER__) = ::orvik::tool::RegisterShowSection(Name, Fn)

}  // namespace orvik::tool
