#include "tools/NumberOption.h"

namespace orvik::tool {

uint64_t ParseNumberArgument(const std::string &Name, const std::string &Text, uint64_t Min, uint64_t Max) {
  emu::ParsedNumber parsed = emu::ParseUnsigned(Text);
  if (!parsed.ok) throw CLI::ValidationError(Name, emu::NumberRefusal(Text, parsed));
  if (parsed.value < Min || parsed.value > Max) {
    throw CLI::ValidationError(Name, Text + " is out of range (" + std::to_string(Min) + ".." + std::to_string(Max) + ")");
  }
  return parsed.value;
}

}  // namespace orvik::tool
