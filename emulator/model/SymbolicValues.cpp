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
uint64_t ReadNamed(const nlohmann::json &Value, const std::string &Pointer, uint64_t Max, const NamedCode (&Names)[N],
                   const char *What) {
  if (Value.is_string()) {
    const std::string &text = Value.get_ref<const std::string &>();
    std::vector<std::string> known;
    for (const NamedCode &n : Names) {
      if (text == n.name) return n.code;
      known.push_back(n.name);
    }
    bool numeric = !text.empty() && (std::isdigit(uint8_t(text[0])) != 0);
    if (!numeric) {
      std::string hint = ClosestMatch(text, known);
      std::string list;
      for (auto &k : known) list += (list.empty() ? "\"" : ", \"") + k + "\"";
      throw PlatformFileError(Pointer, std::string("unknown ") + What + " \"" + text + "\"" +
                                           (hint.empty() ? "" : "; did you mean \"" + hint + "\"?") + " (names: " + list +
                                           ", or a number)");
    }
  }
  return ReadNumber(Value, Pointer, Max);
}

template <size_t N>
const char *NameOf(uint16_t Code, const NamedCode (&Names)[N]) {
  for (const NamedCode &n : Names) {
    if (n.code == Code) return n.name;
  }
  return "";
}

}  // namespace

uint16_t ReadDramType(const nlohmann::json &Value, const std::string &Pointer) {
  return uint16_t(ReadNamed(Value, Pointer, 0xFFFF, kDramTypes, "DRAM type"));
}

uint8_t ReadControllerMode(const nlohmann::json &Value, const std::string &Pointer) {
  return uint8_t(ReadNamed(Value, Pointer, 255, kControllerModes, "controller mode"));
}

uint8_t ReadRankPresence(const nlohmann::json &Value, const std::string &Pointer) {
  if (!Value.is_array()) return uint8_t(ReadNumber(Value, Pointer, 255));
  uint8_t mask = 0;
  for (size_t i = 0; i < Value.size(); i++) {
    std::string at = Pointer + "/" + std::to_string(i);
    uint64_t rank = ReadNumber(Value[i], at, RAS_LOGICAL_RANKS - 1);
    if (mask & (1u << rank)) throw PlatformFileError(at, "rank " + std::to_string(rank) + " is listed twice");
    mask |= uint8_t(1u << rank);
  }
  return mask;
}

const char *DramTypeName(uint16_t Type) { return NameOf(Type, kDramTypes); }
const char *ControllerModeName(uint8_t Mode) { return NameOf(Mode, kControllerModes); }

nlohmann::json DramTypeValue(uint16_t Type) {
  const char *name = DramTypeName(Type);
  return *name != '\0' ? nlohmann::json(name) : nlohmann::json(Type);
}

nlohmann::json ControllerModeValue(uint8_t Mode) {
  const char *name = ControllerModeName(Mode);
  return *name != '\0' ? nlohmann::json(name) : nlohmann::json(Mode);
}

nlohmann::json RankPresenceValue(uint8_t Mask) {
  nlohmann::json list = nlohmann::json::array();
  for (unsigned r = 0; r < RAS_LOGICAL_RANKS; r++) {
    if (Mask & (1u << r)) list.push_back(r);
  }
  return list;
}

}  // namespace orvik::emu
