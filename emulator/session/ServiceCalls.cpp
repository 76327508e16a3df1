#include "emulator/session/ServiceCalls.h"

#include <orvik-ras/RasServices.h>

#include <algorithm>
#include <cctype>

#include "emulator/host/ServiceWordName.h"
#include "emulator/model/ClosestMatch.h"

namespace orvik::session {

namespace {

using K = ArgumentKind;
constexpr std::optional<uint64_t> kRequired;
constexpr uint64_t kCsrLevelAll = RAS_CSR_LEVEL_ALL;

std::vector<ServiceSlot> MakeSlots() {
  const ServiceArgument node{"node", K::U8, kRequired, false};
  const ServiceArgument levelChannel{"channel", K::U8, kCsrLevelAll, false};
  const ServiceArgument csrAddress{"csrAddress", K::U32, kRequired, true};
  const ServiceArgument target{"target", K::U8, kRequired, false};
  const ServiceArgument socket{"socket", K::U8, kRequired, false};
  const ServiceArgument mode{"mode", K::U32, uint64_t{RAS_MODE_TAG}, false};
  const ServiceArgument nodeMask{"nodeMask", K::OutU32, kRequired, true};
  auto out8 = [](const char *name) { return ServiceArgument{name, K::OutU8, kRequired, false}; };
  auto in8 = [](const char *name) { return ServiceArgument{name, K::U8, kRequired, false}; };
  auto zero = [](const char *name, K kind, bool hex) { return ServiceArgument{name, kind, uint64_t{0}, hex}; };
  const std::vector<ServiceArgument> nodeQuery{node, out8("enabled")};
  return {
      {RAS_SERVICE_WORD(GetCsrAddress), ServiceReturns::Value64, {node, levelChannel, csrAddress}},
      {RAS_SERVICE_WORD(RasReadCsr), ServiceReturns::Value32, {target, levelChannel, csrAddress}},
      {RAS_SERVICE_WORD(RasWriteCsr),
       ServiceReturns::Status,
       {target, levelChannel, csrAddress, {"value", K::U32, kRequired, true}}},
      {RAS_SERVICE_WORD(ReservedService24),
       ServiceReturns::Status,
       {zero("node", K::U8, false), zero("value", K::U32, true)}},
      {RAS_SERVICE_WORD(ReservedService25),
       ServiceReturns::Nothing,
       {zero("node", K::U8, false), zero("value1", K::U32, true), zero("value2", K::U32, true)}},
      {RAS_SERVICE_WORD(IsNodeEnabled), ServiceReturns::Status, nodeQuery},
      {RAS_SERVICE_WORD(ReservedService28), ServiceReturns::Status, {zero("node", K::U8, false)}},
      {RAS_SERVICE_WORD(ResumeMaintenanceEngine), ServiceReturns::Status, {node}},
      {RAS_SERVICE_WORD(SuspendMaintenanceEngine), ServiceReturns::Status, {node}},
      {RAS_SERVICE_WORD(GetNodeEnabled), ServiceReturns::Status, nodeQuery},
      {RAS_SERVICE_WORD(TranslateSystemAddress),
       ServiceReturns::Status,
       {{"systemAddress", K::U64, kRequired, true},
        out8("socket"),
        out8("mcIndex"),
        out8("channel"),
        out8("dimm"),
        out8("rank"),
        {"row", K::OutU32, kRequired, false},
        {"column", K::OutU32, kRequired, false},
        out8("bank"),
        out8("bankGroup"),
        out8("chipId")}},
      {RAS_SERVICE_WORD(TranslateDimmAddress),
       ServiceReturns::Status,
       {in8("socket"),
        in8("mcIndex"),
        in8("channel"),
        in8("dimm"),
        in8("rank"),
        {"row", K::U32, kRequired, false},
        {"column", K::U32, kRequired, false},
        in8("bank"),
        {"bankGroup", K::U8, uint64_t{RAS_INVALID_U8}, false},
        {"chipId", K::U8, uint64_t{RAS_INVALID_U8}, false},
        {"systemAddress", K::OutU64, kRequired, true}}},
      {RAS_SERVICE_WORD(InitTagEligibility), ServiceReturns::Status, {}},
      {RAS_SERVICE_WORD(RequestDeviceTag), ServiceReturns::Status, {node, mode, out8("tagged")}},
      {RAS_SERVICE_WORD(CheckRankErrorOverflow), ServiceReturns::Status, {node, mode, out8("found")}},
      {RAS_SERVICE_WORD(ScanErrorOverflow), ServiceReturns::Nothing, {nodeMask}},
      {RAS_SERVICE_WORD(GetOverflowNodeMask), ServiceReturns::Nothing, {nodeMask}},
      {RAS_SERVICE_WORD(GetLastFailedDevice),
       ServiceReturns::Nothing,
       {node, out8("channel"), out8("dimm"), out8("rank")}},
      {RAS_SERVICE_WORD(OverrideSocketCsrPair), ServiceReturns::Status, {socket}},
      {RAS_SERVICE_WORD(RestoreSocketCsrPair), ServiceReturns::Status, {socket}},
  };
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

uint64_t ArgumentMax(ArgumentKind kind) {
  switch (kind) {
    case K::U8:
    case K::OutU8: return UINT8_MAX;
    case K::U32:
    case K::OutU32: return UINT32_MAX;
    case K::U64:
    case K::OutU64: return UINT64_MAX;
  }
  return 0;
}

namespace {

std::vector<std::string> SlotNames() {
  std::vector<std::string> names;
  for (const ServiceSlot &slot : CallableSlots()) names.push_back(emu::ServiceWordName(slot.word));
  return names;
}

}  // namespace

const std::vector<ServiceSlot> &CallableSlots() {
  static const std::vector<ServiceSlot> slots = MakeSlots();
  return slots;
}

const ServiceSlot *CallableSlot(size_t word) {
  for (const ServiceSlot &slot : CallableSlots()) {
    if (slot.word == word) return &slot;
  }
  return nullptr;
}

const ServiceSlot *FindCallableSlot(const std::string &text) {
  if (!text.empty() && text.size() <= 3 && std::all_of(text.begin(), text.end(), ::isdigit)) {
    return CallableSlot(std::stoul(text));
  }
  for (const ServiceSlot &slot : CallableSlots()) {
    if (Lower(emu::ServiceWordName(slot.word)) == Lower(text)) return &slot;
  }
  return nullptr;
}

std::string UnknownSlotProblem(const std::string &text) {
  std::string list;
  for (const ServiceSlot &slot : CallableSlots()) list += (list.empty() ? "" : ", ") + std::to_string(slot.word);
  const bool number = !text.empty() && std::all_of(text.begin(), text.end(), ::isdigit);
  if (number) {
    const size_t word = text.size() <= 3 ? std::stoul(text) : SIZE_MAX;
    const std::string name = word < sizeof(RAS_SERVICE_TABLE) / 8 ? emu::ServiceWordName(word) : "";
    std::string what = word >= sizeof(RAS_SERVICE_TABLE) / 8 ? "is past the table's 51 words"
                       : name.empty()                        ? "is reserved (zero in the table)"
                                                             : "holds " + name + ", a value and not a service";
    return "word " + text + " " + what + "; the slots with a service are " + list;
  }
  const std::string hint = emu::ClosestMatch(text, SlotNames());
  if (!hint.empty()) return "no slot is named \"" + text + "\"; did you mean " + hint + "?";
  return "no slot is named \"" + text + "\"; give a slot's word (" + list + ") or its name";
}

bool IsPointer(ArgumentKind kind) { return kind == K::OutU8 || kind == K::OutU32 || kind == K::OutU64; }

size_t ArgumentBytes(ArgumentKind kind) {
  switch (kind) {
    case K::U8:
    case K::OutU8: return 1;
    case K::U32:
    case K::OutU32: return 4;
    case K::U64:
    case K::OutU64: return 8;
  }
  return 0;
}

const char *RecordPlaceName(RecordPlace place) {
  switch (place) {
    case RecordPlace::Smram: return "smram";
    case RecordPlace::Outside: return "outside";
    case RecordPlace::Null: return "null";
  }
  return "";
}

const char *ServiceReturnsName(ServiceReturns returns) {
  switch (returns) {
    case ServiceReturns::Status: return "status";
    case ServiceReturns::Value32:
    case ServiceReturns::Value64: return "value";
    case ServiceReturns::Nothing: return "nothing";
  }
  return "";
}

std::string CallRequestProblem(const ServiceCallRequest &request) {
  const ServiceSlot *slot = CallableSlot(request.word);
  if (slot == nullptr) return UnknownSlotProblem(std::to_string(request.word));
  const std::string slotName = emu::ServiceWordName(slot->word);
  std::vector<std::string> names;
  for (const ServiceArgument &a : slot->arguments) names.push_back(a.name);
  for (const auto &entry : request.arguments) {
    const std::string &name = entry.first;
    const CallArgument &given = entry.second;
    auto it = std::find_if(slot->arguments.begin(), slot->arguments.end(),
                           [&name](const ServiceArgument &a) { return name == a.name; });
    if (it == slot->arguments.end()) {
      if (names.empty()) return slotName + " takes no arguments; \"" + name + "\" is not one";
      const std::string hint = emu::ClosestMatch(name, names);
      std::string all;
      for (const std::string &n : names) all += (all.empty() ? "" : ", ") + n;
      return slotName + " has no argument \"" + name + "\"" +
             (hint.empty() ? "; its arguments are " + all : "; did you mean \"" + hint + "\"?");
    }
    if (given.value && *given.value > ArgumentMax(it->kind)) {
      return slotName + " " + name + ": " + std::to_string(*given.value) + " does not fit its " +
             std::to_string(ArgumentBytes(it->kind) * 8) + " bits (at most " + std::to_string(ArgumentMax(it->kind)) +
             ")";
    }
    if (given.place && !IsPointer(it->kind)) {
      return slotName + " " + name + ": a value, not a pointer: give a number";
    }
    if (given.place == RecordPlace::Null && given.value) {
      return slotName + " " + name + ": a null pointer has no content to give";
    }
  }
  for (const ServiceArgument &a : slot->arguments) {
    if (IsPointer(a.kind) || a.fallback || request.arguments.count(a.name) != 0) continue;
    return slotName + " needs \"" + a.name + "\"";
  }
  return "";
}

}  // namespace orvik::session
