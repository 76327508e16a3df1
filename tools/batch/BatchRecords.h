// The records of the translation streams: one per input line, in input order. Each carries the
// session's own record of the service call (answer, label, warning) and where it came from.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/base/Base.h"
#include "emulator/session/SessionRecords.h"

namespace orvik::tool::batch {

// A DIMM location as service slots 35 and 36 take and give it; 0xFF / all ones: none.
using DimmLocation = session::DimmLocation;

// One address in: the token as read and, when it was an address, what slot 35 returned.
struct TranslateRecord {
  std::string_view input;             // valid while the line is
  uint64_t line = 0;                  // 1-based line of its source, or position among the arguments
  bool argument = false;              // given as a command-line argument
  bool readable = false;              // false: not an address; error says why
  session::TranslationRecord result;  // address, status, location, label, warning
  std::string error;
};

// One location in: the record's own address when it had one and what slot 36 returned.
struct ReverseRecord {
  uint64_t line = 0;
  bool argument = false;  // the location came from the command line
  bool readable = false;  // false: not a location; error says why
  bool hasInput = false;
  uint64_t input = 0;                 // the input record's "address"
  session::TranslationRecord result;  // location (as read), address, status, label
  std::string_view text;              // the line as read, for records that are not a location
  std::string error;
};

}  // namespace orvik::tool::batch
