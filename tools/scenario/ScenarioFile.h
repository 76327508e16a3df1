// A scenario file: a validation campaign as a list of steps run in one session.
//
//   {
//     "name": "tag-survives-s3",            // comments are allowed
//     "platform": "four-socket-3dpc",       // optional; --platform overrides it
//     "steps": [
//       {"inject": {"node": 0, "channel": 0, "rank": 1, "device": 20}},
//       {"expect": {"pointer": "/errorSmis/0/nodes/0/tagged", "op": "==", "value": 1}},
//       {"s3": {}},
//       {"expect": {"tag": {"node": 0, "channel": 0, "rank": 1}, "pointer": "/saved", "op": "==", "value": "0x94"}},
//       {"reboot": {}}
//     ]
//   }
//
// Each step is an object with one kind key (inject, smi, translate, reverse, mailbox, call, s3,
// reboot, wait, expect), an optional "label", and on any kind but expect an optional "expect"
// checked right after it. Every refusal names the file and the line (syntax) or the JSON
// pointer (meaning) of what is wrong.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "emulator/host/NameText.h"
#include "emulator/session/ServiceCalls.h"
#include "emulator/session/SessionRecords.h"

namespace orvik::tool::scenario {

struct InjectStep {
  session::InjectRequest request;
  std::optional<uint64_t> address;  // inject on the rank this address translates to
};
struct SmiStep {
  session::SmiRequest request;
};
struct TranslateStep {
  uint64_t address = 0;
  std::string input;  // the address as the file wrote it (a number: its decimal digits)
};
struct ReverseStep {
  session::DimmLocation location;
};
struct MailboxStep {
  std::optional<session::MailboxRequest> request;     // "command"
  std::optional<session::MailboxBlockRequest> block;  // "function"
};
struct CallStep {
  session::ServiceCallRequest request;
};
struct S3Step {};
struct RebootStep {};
struct WaitStep {
  uint64_t microseconds = 0;
};

// What an expectation reads: the last step's record, or a piece of the platform's state.
enum class Source { Record, Register, Tag, Counter, PassState, Engine, Variable };

struct Expectation {
  std::string at;  // JSON pointer of the expectation in the file
  Source source = Source::Record;
  uint8_t node = 0, channel = 0, rank = 0;
  uint32_t csr = 0;
  std::string variable;
  std::string pointer;  // into the value read ("" for the value itself)
  std::string op;       // == != < <= > >= contains
  nlohmann::json value;
  nlohmann::json what;  // the expectation as written (for the report)
};

struct ExpectStep {
  std::vector<Expectation> checks;
};

using StepAction = std::variant<InjectStep, SmiStep, TranslateStep, ReverseStep, MailboxStep, CallStep, S3Step,
                                RebootStep, WaitStep, ExpectStep>;

struct Step {
  size_t number = 0;     // 1-based place in the file's list (an inline expect shares its step's)
  std::string kind;      // the kind key as written
  std::string at;        // "/steps/3"
  std::string label;     // "" when none
  bool inlined = false;  // an "expect" written inside another step
  StepAction action;
};

// The most SMIs the smi steps of one scenario may ask for together (an "until" step counts its
// count, the most it may run).
inline constexpr uint64_t kMaxScenarioSmis = 100000;

struct Scenario {
  std::string file;
  std::string name;
  std::string description;
  std::string platform;  // as written ("" when none)
  std::vector<Step> steps;
};

// Reads and checks a scenario file; an inline "expect" becomes an expect step after its step.
// Throws HostFileError when the file cannot be read, ScenarioFileError when it is not a scenario.
Scenario LoadScenarioFile(const std::string &path);
Scenario ParseScenarioText(const std::string &text, const std::string &file);

class ScenarioFileError : public std::runtime_error {
 public:
  ScenarioFileError(const std::string &file, const std::string &place, const std::string &problem)
      : std::runtime_error(emu::ShownText(file + ": " + (place.empty() ? "" : place + ": ") + problem)) {}
};

}  // namespace orvik::tool::scenario
