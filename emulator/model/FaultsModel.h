// Platform-file section "faults": platform services that fail on request, protocols the
// platform lacks, and how much room its variable store has left.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "emulator/firmware/ServiceFaults.h"
#include "emulator/model/ModelError.h"

namespace orvik::emu {

struct FaultsModel {
  // Calls refused, counted from the machine's creation.
  std::vector<FaultRule> calls;
  // Protocols (by name or GUID text, as ProtocolName gives them) no database holds: the
  // platform does not install them and an install by the driver is refused; the name
  // SMM_RUNTIME_SERVICES_TABLE leaves that SMM configuration-table entry out.
  std::vector<std::string> missing;
  // Bytes the variable store takes beyond what it holds when the driver starts; none: no limit.
  std::optional<uint64_t> variableStoreFreeBytes;
  bool Empty() const { return calls.empty() && missing.empty() && !variableStoreFreeBytes; }
  bool operator==(const FaultsModel &) const = default;
};

// The most calls a rule may wait for, and the most it may refuse.
inline constexpr uint64_t kMaxFaultCall = 1000000000;

// Reads the section (Section is null when the file has none). Pointer is the section's JSON
// pointer, for PlatformFileError.
void ParseFaults(const nlohmann::json *section, const std::string &pointer, FaultsModel &out);
// One entry of "calls": {"service", "variable" | "protocol" | "size", "call" (N or "every"),
// "count", "status" (a name or a number)}.
FaultRule ParseFaultRule(const nlohmann::json &entry, const std::string &pointer);
// The section as a platform file holds it; a dump loads back to the same model.
nlohmann::json DumpFaults(const FaultsModel &model);
nlohmann::json FaultRuleJson(const FaultRule &rule);
// More's rules and missing protocols added to Into; its free bytes win when it gives them.
void MergeFaults(FaultsModel &into, const FaultsModel &more);

}  // namespace orvik::emu
