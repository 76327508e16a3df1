// Inconsistencies a platform file may hold on purpose (the loader accepts them, so hostile
// files still load for tests) but that a person writing a machine wants to hear about.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "emulator/model/PlatformModel.h"

namespace orvik::emu {

struct LintWarning {
  std::string pointer;  // JSON pointer into the file
  std::string warning;
};

// Document is the file as parsed, Model what the loader made of it.
std::vector<LintWarning> LintPlatform(const nlohmann::json &document, const PlatformModel &model);

}  // namespace orvik::emu
