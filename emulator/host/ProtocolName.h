// Names of the protocols and tables the driver looks up, for platform files, scenarios and
// records: "EFI_DECOMPRESS_PROTOCOL" for D8117CFE-..., and back.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "driver/base/Base.h"

namespace orvik::emu {

// The name of a known GUID, else its text form.
std::string ProtocolName(const EFI_GUID &guid);
// A known name or a GUID in text form; none for anything else.
std::optional<EFI_GUID> ProtocolByName(const std::string &name);
// Every known name, for refusals.
const std::vector<std::string> &ProtocolNames();

}  // namespace orvik::emu
