// One trace event as the JSON object a trace file holds on one line and scenarios match against:
//   {"seq": 12, "boot": 1, "timeUs": 0, "kind": "csrWrite", "node": 0, "channel": 1,
//    "csr": "0x0C014134", "register": "RANK_OVERFLOW_STATUS", "value": "0x00000002",
//    "old": "0x00000002", "context": {"kind": "root", "handler": 9}}
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "emulator/firmware/AccessTrace.h"

namespace orvik::emu {

nlohmann::ordered_json TraceEventJson(const TraceEvent &event);
// The same as one line of text, TraceEventJson(event).dump() without building the object.
std::string TraceEventLine(const TraceEvent &event);
nlohmann::ordered_json TraceContextJson(const TraceContext &context);

}  // namespace orvik::emu
