// Command-line options whose values are numbers, read by the one number parser the platform
// files use too, so "--row 010" is ten and "--entry -1" is refused, never all ones.
#pragma once
#include <CLI/CLI.hpp>
#include <cstdint>
#include <limits>
#include <string>

#include "emulator/model/NumberParse.h"

namespace orvik::tool {

// Text as the value of option Name, in Min..Max; throws CLI::ValidationError (exit 2).
uint64_t ParseNumberArgument(const std::string &Name, const std::string &Text, uint64_t Min, uint64_t Max);

template <class T>
CLI::Option *AddNumberOption(CLI::App *App, const std::string &Name, T &Target, const std::string &Description,
                             uint64_t Min = 0, uint64_t Max = std::numeric_limits<T>::max()) {
  // Messages name the option by its first name ("--logical-rank,--rank": --logical-rank).
  const std::string shown = Name.substr(0, Name.find(','));
  CLI::Option *option = App->add_option_function<std::string>(
      Name, [&Target, shown, Min, Max](const std::string &Text) { Target = T(ParseNumberArgument(shown, Text, Min, Max)); },
      Description);
  return option->type_name(Min == 0 && Max == std::numeric_limits<T>::max()
                               ? "NUMBER"
                               : "NUMBER:" + std::to_string(Min) + ".." + std::to_string(Max));
}

}  // namespace orvik::tool
