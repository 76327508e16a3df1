// A call of a published slot as the tool reads it (NAME=VALUE words, a scenario step's keys)
// and shows it in one line. Both forms take the same values: a number (decimal or 0x hex); for a
// pointer argument also null (a null pointer), "smram" or "outside" (where its record lies), a
// number there being the record's content before the call.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "emulator/session/ServiceCalls.h"

namespace orvik::tool {

// Slot (a word or a name) with Arguments, an object of argument names and values. Throws
// emu::PlatformFileError naming the value's JSON pointer (under At) and what is wrong: an
// unknown slot, an unknown argument (with the closest known one), a value too wide, a missing
// argument.
session::ServiceCallRequest ReadCallRequest(const nlohmann::json &slot, const nlohmann::json &arguments,
                                            session::RecordPlace records, const std::string &at);
// NAME=VALUE words as the object ReadCallRequest takes ("null" is the null pointer); throws
// UsageError for a word without "=" or a name given twice.
nlohmann::json CallWordsObject(const std::vector<std::string> &words);

// "RequestDeviceTag(node=0, mode=0, tagged=smram) -> EFI_SUCCESS; tagged 165 -> 1".
std::string CallLine(const session::ServiceCallRecord &record);
// The part before ";": the slot, its arguments and what it returned.
std::string CallHeadline(const session::ServiceCallRecord &record);
// An output's record: "165 -> 1", "165 unchanged" or "null".
std::string CallOutputText(const session::ServiceCallOutput &output);
// The result as shown: the status name, the value in hex, or "nothing".
std::string CallResultText(const session::ServiceCallRecord &record);
// Every callable slot, one per line: "RequestDeviceTag 41 node mode=0 *tagged".
std::string CallableSlotList();
// The same as JSON: [{"word", "name", "returns", "arguments": [{"name", "pointer", "bits", "default"}]}].
nlohmann::ordered_json CallableSlotsJson();

}  // namespace orvik::tool
