// Command-line options whose values are numbers, read by the one number parser the platform
// files use too, so "--row 010" is ten and "--entry -1" is refused, never all ones.
#pragma once
#include <CLI/CLI.hpp>
#include <cstdint>
#include <limits>
#include <string>

#include "emulator/host/NumberParse.h"

namespace orvik::tool {

// Text as the value of option Name, in Min..Max; throws CLI::ValidationError (exit 2).
uint64_t ParseNumberArgument(const std::string &name, const std::string &text, uint64_t min, uint64_t max);

template <class T>
CLI::Option *AddNumberOption(CLI::App *app, const std::string &name, T &target, const std::string &description,
                             uint64_t min = 0, uint64_t max = std::numeric_limits<T>::max()) {
  // Messages name the option by its first name ("--logical-rank,--rank": --logical-rank).
  const std::string shown = name.substr(0, name.find(','));
  CLI::Option *option = app->add_option_function<std::string>(
      name,
      [&target, shown, min, max](const std::string &text) { target = T(ParseNumberArgument(shown, text, min, max)); },
      description);
  return option->type_name(min == 0 && max == std::numeric_limits<T>::max()
                               ? "NUMBER"
                               : "NUMBER:" + std::to_string(min) + ".." + std::to_string(max));
}

}  // namespace orvik::tool
