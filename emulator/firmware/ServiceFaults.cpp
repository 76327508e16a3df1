/*
 * Decides from a list of armed rules whether a service call is to be refused. Take compares the
 * call with each rule, counts it for those that match and returns the status of the first rule
 * that is due, or nothing if none is. A table of names translates services to text and back.
 */
#include "emulator/firmware/ServiceFaults.h"

#include <utility>

namespace orvik::emu {

namespace {

constexpr std::pair<FaultService, const char *> kNames[] = {
    {FaultService::SmmAllocatePool, "SmmAllocatePool"},
    {FaultService::GetVariable, "GetVariable"},
    {FaultService::SetVariable, "SetVariable"},
    {FaultService::SmmLocateProtocol, "SmmLocateProtocol"},
    {FaultService::LocateProtocol, "LocateProtocol"},
    {FaultService::SmmInstallProtocolInterface, "SmmInstallProtocolInterface"},
    {FaultService::RuntimeServicesTable, "RuntimeServicesTable"},
};

bool Matches(const FaultRule &rule, FaultService service, std::string_view target, uint64_t size) {
  if (rule.service != service) return false;
  // An empty target matches any target, just as an unset size below matches any size.
  if (!rule.target.empty() && rule.target != target) return false;
  return !rule.size || *rule.size == size;
}

}  // namespace

const char *FaultServiceName(FaultService service) {
  for (const auto &[value, name] : kNames) {
    if (value == service) return name;
  }
  return "";
}

std::optional<FaultService> FaultServiceByName(std::string_view name) {
  for (const auto &[value, known] : kNames) {
    if (name == known) return value;
  }
  return std::nullopt;
}

const std::vector<std::string> &FaultServiceNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto &entry : kNames) out.push_back(entry.second);
    return out;
  }();
  return names;
}

FaultRule AllocationCallFault(uint64_t call) {
  FaultRule rule;
  rule.call = call;
  return rule;
}

FaultRule AllocationSizeFault(uint64_t size) {
  FaultRule rule;
  rule.size = size;
  // A count of 0 sets no end, so matching calls go on being refused.
  rule.count = 0;
  return rule;
}

std::optional<EFI_STATUS> ServiceFaults::Take(FaultService service, std::string_view target, uint64_t size) {
  std::optional<EFI_STATUS> refused;
  for (Armed &armed : armed_) {
    if (!Matches(armed.rule, service, target, size)) continue;
    // Counted even when an earlier rule has already refused the call, so one rule does not shift
    // the numbering of another.
    const uint64_t call = ++armed.seen;
    const FaultRule &rule = armed.rule;
    // With call 3 and count 2, calls 3 and 4 are due and call 5 is not, as 5 - 3 is not below 2.
    // The first test keeps the unsigned subtraction from wrapping.
    const bool due = call >= rule.call && (rule.count == 0 || call - rule.call < rule.count);
    if (!due || refused) continue;
    refused = rule.status;
    fired_.push_back(FiredFault{service, std::string(target), size, call, rule.status});
  }
  return refused;
}

}  // namespace orvik::emu
