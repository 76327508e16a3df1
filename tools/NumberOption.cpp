/*
 * Turns option text into a number within inclusive bounds or throws CLI::ValidationError, so
 * AddNumberOption's target stays unchanged on refusal.
 */
#include "tools/NumberOption.h"

namespace orvik::tool {

uint64_t ParseNumberArgument(const std::string &name, const std::string &text, uint64_t min, uint64_t max) {
  emu::ParsedNumber parsed = emu::ParseUnsigned(text);
  if (!parsed.ok) throw CLI::ValidationError(name, emu::NumberRefusal(text, parsed));
  // With 0..7, 7 passes and 8 is refused.
  if (parsed.value < min || parsed.value > max) {
    throw CLI::ValidationError(name,
                               text + " is out of range (" + std::to_string(min) + ".." + std::to_string(max) + ")");
  }
  return parsed.value;
}

}  // namespace orvik::tool
