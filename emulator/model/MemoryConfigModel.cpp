#include "emulator/model/MemoryConfigModel.h"

namespace orvik::emu {

void ParseMemoryConfig(const nlohmann::json *Section, const std::string &Pointer, MemoryConfigModel &Out) {}

nlohmann::json DumpMemoryConfig(const MemoryConfigModel &Model) { return nlohmann::json::object(); }

}  // namespace orvik::emu
