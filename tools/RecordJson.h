// The JSON form of the session's records: what each subcommand prints with --json and what a
// scenario step reports (and its expectations point into). Numbers stay numbers; register
// values are hex strings as everywhere in the tool.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "emulator/session/ServiceCalls.h"
#include "emulator/session/SessionRecords.h"

namespace orvik::tool {

nlohmann::ordered_json BootJson(const session::BootRecord &record);
// translate and reverse, with the keys (and in the order) of tools/batch/RecordKeys.h, as the
// stream writer gives them: input (the address as the caller wrote it; none when empty),
// address, addressHex, status, the location, label and warning where they apply.
nlohmann::ordered_json TranslationJson(const session::TranslationRecord &record, std::string_view input = {});
nlohmann::ordered_json ReverseJson(const session::TranslationRecord &record);
nlohmann::ordered_json InjectJson(const session::InjectRecord &record);
// The whole document `inject --json` prints (and the Python package returns): the platform, the
// record, and the label of the DIMM an address injection hit.
nlohmann::ordered_json InjectDocumentJson(const std::string &platform, const session::InjectRecord &record);
nlohmann::ordered_json EngineNodeJson(const session::EngineNodeState &node);
nlohmann::ordered_json SmiStepJson(const session::SmiStepRecord &step);
// A whole smi request: the engines started, every SMI, and the engines at the end.
nlohmann::ordered_json SmiJson(const session::SmiRecord &record);
nlohmann::ordered_json MailboxRequestJson(const session::MailboxRequestRecord &record);
nlohmann::ordered_json MailboxBlockJson(const session::MailboxBlockRecord &record);
nlohmann::ordered_json S3Json(const session::S3Record &record);
// The short form s3 prints beside its refresh; NextBootJson is the whole record.
nlohmann::ordered_json NextBootSummaryJson(const session::NextBootRecord &record);
// The whole document `s3 --json` prints (and the Python package returns): the platform, the
// variable file when there is one, the boot's memory initialisation, the refresh and the next boot.
nlohmann::ordered_json S3DocumentJson(const std::string &platform, const std::string &nvram,
                                      const std::string &memoryInit, const session::S3Record &refresh,
                                      const session::NextBootRecord &next);
nlohmann::ordered_json NextBootJson(const session::NextBootRecord &record);
nlohmann::ordered_json WaitJson(const session::WaitRecord &record);
// One call of a published slot, as `call --json` prints it and a scenario's call step reports it:
// word, name, the arguments passed (values; pointers by the place of their record), what it
// returned ("status" or "value"), and each output's record before and after the call.
nlohmann::ordered_json CallJson(const session::ServiceCallRecord &record);

// Sets Item's "name" to Name in UTF-8 and, when Name is not well-formed UTF-16 (so the text
// shows U+FFFD), "codeUnits" to its code units, so the record still tells names apart.
void PutNameJson(nlohmann::ordered_json &item, const std::u16string &name);

// Mailbox words in words.
const char *MailboxCommandName(uint8_t command);  // "get", "set", "rate", "counter", or ""
const char *ResultCodeMeaning(unsigned code);
const char *BlockResultMeaning(unsigned result);
std::string FlagsText(unsigned flags);

}  // namespace orvik::tool
