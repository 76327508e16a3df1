#include "emulator/model/LayoutModel.h"

namespace orvik::emu {

void ParseLayout(const nlohmann::json *Section, const std::string &Pointer, LayoutModel &Out) {}

nlohmann::json DumpLayout(const LayoutModel &Model) { return nlohmann::json::object(); }

}  // namespace orvik::emu
