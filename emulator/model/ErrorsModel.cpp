#include "emulator/model/ErrorsModel.h"

namespace orvik::emu {

void ParseErrors(const nlohmann::json *Section, const std::string &Pointer, ErrorsModel &Out) {}

nlohmann::json DumpErrors(const ErrorsModel &Model) { return nlohmann::json::object(); }

}  // namespace orvik::emu
