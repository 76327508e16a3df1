// Every callable slot of the published table with its arguments by name, as `call` and the
// scenario step take them, and the request and record of one call (Session::Call).
//
// Arguments are named after the header's parameters in lower camel case (Node: "node",
// CsrAddress: "csrAddress"). A value argument takes any number its type holds, valid or not (a
// node above 7, a mode other than 0 or 1); a pointer argument is a record the caller lays out,
// in SMRAM (the default, as an SMM caller's own records are), outside it, or a null pointer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvik::session {

enum class ArgumentKind : uint8_t { U8, U32, U64, OutU8, OutU32, OutU64 };
// Where a pointer argument's record lies.
enum class RecordPlace : uint8_t { Smram, Outside, Null };
// What a slot returns: an EFI_STATUS, a 32- or 64-bit value, or nothing.
enum class ServiceReturns : uint8_t { Status, Value32, Value64, Nothing };

struct ServiceArgument {
  const char *name;
  ArgumentKind kind;
  std::optional<uint64_t> fallback;  // the value when none is given; none: the argument is required
  bool hex;                          // shown as hex (registers, CSR addresses, masks)
};

struct ServiceSlot {
  size_t word;
  ServiceReturns returns;
  std::vector<ServiceArgument> arguments;
};

// The slots with a service, in word order.
const std::vector<ServiceSlot> &CallableSlots();
// The slot at Word, or null for a word without a service (data, reserved, past the table).
const ServiceSlot *CallableSlot(size_t word);
// The slot named by its word ("41") or its name ("RequestDeviceTag", any case); null when none.
const ServiceSlot *FindCallableSlot(const std::string &text);
// Why Text names no callable slot, with the closest name or the list of them.
std::string UnknownSlotProblem(const std::string &text);

bool IsPointer(ArgumentKind kind);
size_t ArgumentBytes(ArgumentKind kind);
// The largest value an argument (or an output's record) holds.
uint64_t ArgumentMax(ArgumentKind kind);
const char *RecordPlaceName(RecordPlace place);          // "smram", "outside", "null"
const char *ServiceReturnsName(ServiceReturns returns);  // "status", "value", "nothing"
// What a record holds before the call unless the request says: stale memory's bytes, so that
// an output the slot did not write shows as unchanged.
inline constexpr uint8_t kStaleRecordByte = 0xA5;

// One argument as given: a value; for a pointer argument the record's place, its content
// before the call, or both.
struct CallArgument {
  std::optional<uint64_t> value;
  std::optional<RecordPlace> place;
};

struct ServiceCallRequest {
  size_t word = 0;
  std::map<std::string, CallArgument> arguments;  // by name; an absent one takes its fallback
  RecordPlace records = RecordPlace::Smram;       // pointer arguments that name no place
};

// Why Request cannot be made ("" when it can): an unknown slot, an unknown argument name (with
// the closest known one), a missing required argument, a value too wide for its type, a place
// on a value argument.
std::string CallRequestProblem(const ServiceCallRequest &request);

struct ServiceCallValue {
  std::string name;
  uint64_t value = 0;
  size_t bytes = 1;
  bool hex = false;
};

struct ServiceCallOutput {
  std::string name;
  RecordPlace place = RecordPlace::Smram;
  size_t bytes = 1;
  uint64_t before = 0, after = 0;  // the record's content (0 for a null pointer)
  bool hex = false;
};

struct ServiceCallRecord {
  size_t word = 0;
  std::string name;
  ServiceReturns returns = ServiceReturns::Status;
  uint64_t result = 0;                   // the status or value returned (0 for nothing)
  std::vector<ServiceCallValue> values;  // the value arguments passed, in order
  std::vector<ServiceCallOutput> outputs;
};

}  // namespace orvik::session
