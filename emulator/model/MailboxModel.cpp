#include "emulator/model/MailboxModel.h"

namespace orvik::emu {

void ParseMailbox(const nlohmann::json *Section, const std::string &Pointer, MailboxModel &Out) {}

nlohmann::json DumpMailbox(const MailboxModel &Model) { return nlohmann::json::object(); }

}  // namespace orvik::emu
