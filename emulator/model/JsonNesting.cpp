#include "emulator/model/JsonNesting.h"

#include <string>

#include "emulator/model/ModelError.h"

namespace orvik::emu {

void CheckJsonNesting(size_t depth, const std::string &pointer) {
  if (depth < kMaxJsonNesting) return;
  throw PlatformFileError(pointer, "nested deeper than " + std::to_string(kMaxJsonNesting) +
                                       " levels of objects and lists, the most this tool reads");
}

nlohmann::json::parser_callback_t JsonNestingLimit() {
  return [](int depth, nlohmann::json::parse_event_t event, nlohmann::json &) {
    if (event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start)
      CheckJsonNesting(static_cast<size_t>(depth));
    return true;
  };
}

}  // namespace orvik::emu
