// Platform-file section "mailbox": the shared mailbox area: entries, descriptors, rate records, counter rates.
#pragma once
#include <nlohmann/json.hpp>

#include "emulator/model/ModelError.h"

namespace orvik::emu {

struct MailboxModel {};

// Reads the section (Section is null when the file has none: defaults apply). Pointer is the
// section's JSON pointer, for PlatformFileError.
void ParseMailbox(const nlohmann::json *Section, const std::string &Pointer, MailboxModel &Out);
// The section as a platform file holds it; a dump loads back to the same model.
nlohmann::json DumpMailbox(const MailboxModel &Model);

}  // namespace orvik::emu
