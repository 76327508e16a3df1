/*
 * Converts named platform values between their file form and their codes. Two small tables pair
 * names with codes and serve both directions: the readers search by name and fall back to
 * ReadNumber, the dump functions search by code and fall back to the number. Rank presence needs
 * no table, as its list entries are just bit positions of a mask.
 */
#include "emulator/model/SymbolicValues.h"

#include <vector>

#include "driver/topology/HostInfo.h"
#include "emulator/model/ClosestMatch.h"
#include "emulator/model/PlatformFile.h"

namespace orvik::emu {

namespace {

struct NamedCode {
  const char *name;
  uint16_t code;
};

// The snapshot's DRAM type codes; the driver itself tells only DDR4 from the rest.
constexpr NamedCode kDramTypes[] = {{"DDR3", 11}, {"DDR4", DRAM_TYPE_DDR4}, {"DDR5", 18}};
constexpr NamedCode kControllerModes[] = {{"single", 1}, {"split", CONTROLLER_MODE_SPLIT}};

template <size_t N>
uint64_t ReadNamed(const nlohmann::json &value, const std::string &pointer, uint64_t max, const NamedCode (&names)[N],
                   const char *what) {
  if (value.is_string()) {
    const std::string &text = value.get_ref<const std::string &>();
    std::vector<std::string> known;
    for (const NamedCode &n : names) {
      if (text == n.name) return n.code;
      known.push_back(n.name);
    }
    // A string starting with a digit, such as "12" or "0xC", is left to ReadNumber, which accepts
    // or refuses it; any other unmatched string gets the error that lists the names.
    bool numeric = !text.empty() && (std::isdigit(uint8_t(text[0])) != 0);
    if (!numeric) {
      std::string hint = ClosestMatch(text, known);
      std::string list;
      for (auto &k : known) list += (list.empty() ? "\"" : ", \"") + k + "\"";
      throw PlatformFileError(pointer, std::string("unknown ") + what + " \"" + text + "\"" +
                                           (hint.empty() ? "" : "; did you mean \"" + hint + "\"?") +
                                           " (names: " + list + ", or a number)");
    }
  }
  return ReadNumber(value, pointer, max);
}

// Returns "" instead of null, so callers can test the first character at once.
template <size_t N>
const char *NameOf(uint16_t code, const NamedCode (&names)[N]) {
  for (const NamedCode &n : names) {
    if (n.code == code) return n.name;
  }
  return "";
}

}  // namespace

uint16_t ReadDramType(const nlohmann::json &value, const std::string &pointer) {
  // The maximum of 0xFFFF makes the cast lossless.
  return uint16_t(ReadNamed(value, pointer, 0xFFFF, kDramTypes, "DRAM type"));
}

uint8_t ReadControllerMode(const nlohmann::json &value, const std::string &pointer) {
  return uint8_t(ReadNamed(value, pointer, 255, kControllerModes, "controller mode"));
}

uint8_t ReadRankPresence(const nlohmann::json &value, const std::string &pointer) {
  if (!value.is_array()) return uint8_t(ReadNumber(value, pointer, 255));
  uint8_t mask = 0;
  for (size_t i = 0; i < value.size(); i++) {
    std::string at = pointer + "/" + std::to_string(i);
    // Capping the rank below RAS_LOGICAL_RANKS keeps the shift within the mask.
    uint64_t rank = ReadNumber(value[i], at, RAS_LOGICAL_RANKS - 1);
    if (mask & (1u << rank)) throw PlatformFileError(at, "rank " + std::to_string(rank) + " is listed twice");
    // [0, 1, 4, 5] adds 1, 2, 16 and 32, giving 51; an empty list gives 0.
    mask |= uint8_t(1u << rank);
  }
  return mask;
}

const char *DramTypeName(uint16_t type) { return NameOf(type, kDramTypes); }
const char *ControllerModeName(uint8_t mode) { return NameOf(mode, kControllerModes); }

nlohmann::json DramTypeValue(uint16_t type) {
  const char *name = DramTypeName(type);
  return *name != '\0' ? nlohmann::json(name) : nlohmann::json(type);
}

nlohmann::json ControllerModeValue(uint8_t mode) {
  const char *name = ControllerModeName(mode);
  return *name != '\0' ? nlohmann::json(name) : nlohmann::json(mode);
}

nlohmann::json RankPresenceValue(uint8_t mask) {
  // Starts as an array, so an empty mask dumps as [] and not as null.
  nlohmann::json list = nlohmann::json::array();
  for (unsigned r = 0; r < RAS_LOGICAL_RANKS; r++) {
    if (mask & (1u << r)) list.push_back(r);
  }
  return list;
}

}  // namespace orvik::emu
