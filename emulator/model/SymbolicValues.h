// Platform-file values people think of by name: the DRAM type, the controller mode and the
// ranks present. The loader takes the name or the code; a dump writes the name where the code
// has one, so a dump reads as the machine and still loads back the same.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace orvik::emu {

// "DDR4" or 12 (also DDR3, DDR5). Throws PlatformFileError.
uint16_t ReadDramType(const nlohmann::json &value, const std::string &pointer);
// "single" (1: one controller per socket) or "split" (2: two), or the code.
uint8_t ReadControllerMode(const nlohmann::json &value, const std::string &pointer);
// A mask (51, "0x33") or the list of ranks present ([0, 1, 4, 5]).
uint8_t ReadRankPresence(const nlohmann::json &value, const std::string &pointer);

// The name of a code, or "" when it has none.
const char *DramTypeName(uint16_t type);
const char *ControllerModeName(uint8_t mode);
// The dump forms: the name when there is one, else the number; the rank list.
nlohmann::json DramTypeValue(uint16_t type);
nlohmann::json ControllerModeValue(uint8_t mode);
nlohmann::json RankPresenceValue(uint8_t mask);

}  // namespace orvik::emu
