// Faults of the platform's services on request: which service, which of its calls, what status.
// One rule set per emulator; each service the driver calls asks it before doing the work, so a
// refused call has no other effect than its status.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/base/Base.h"

namespace orvik::emu {

enum class FaultService {
  SmmAllocatePool,
  GetVariable,
  SetVariable,
  SmmLocateProtocol,
  LocateProtocol,
  SmmInstallProtocolInterface,
  // The SMM configuration-table entry of the runtime services: the driver walks the table on
  // S3 entry until it finds it, so this counts S3 entries, and a fault hides the entry for one.
  RuntimeServicesTable,
};

// "SmmAllocatePool", ... as the services are named in the firmware tables.
const char *FaultServiceName(FaultService service);
std::optional<FaultService> FaultServiceByName(std::string_view name);
const std::vector<std::string> &FaultServiceNames();

struct FaultRule {
  FaultService service = FaultService::SmmAllocatePool;
  // Only calls for this variable (UTF-8 name) or protocol (GUID text form); empty: any.
  std::string target;
  // SmmAllocatePool: only allocations of this many bytes.
  std::optional<uint64_t> size;
  // The first matching call that fails, 1-based, counted from when the rule is armed.
  uint64_t call = 1;
  // Matching calls that fail from there on; 0: every one.
  uint64_t count = 1;
  EFI_STATUS status = EFI_OUT_OF_RESOURCES;
  bool operator==(const FaultRule &) const = default;
};

// The Call-th allocation, or every allocation of Size bytes, refused with EFI_OUT_OF_RESOURCES.
FaultRule AllocationCallFault(uint64_t call);
FaultRule AllocationSizeFault(uint64_t size);

// A call a rule refused.
struct FiredFault {
  FaultService service;
  std::string target;  // the variable's name or the protocol's GUID text; "" for the others
  uint64_t size = 0;   // SmmAllocatePool: bytes asked for
  uint64_t call = 0;   // the call's number among those the rule matches
  EFI_STATUS status;
};

class ServiceFaults {
 public:
  void Arm(const FaultRule &rule) { armed_.push_back({rule, 0}); }
  void Clear() { armed_.clear(); }
  bool Empty() const { return armed_.empty(); }
  // Every rule that matches counts the call; the first one whose turn it is refuses it.
  std::optional<EFI_STATUS> Take(FaultService service, std::string_view target = {}, uint64_t size = 0);
  const std::vector<FiredFault> &Fired() const { return fired_; }

 private:
  struct Armed {
    FaultRule rule;
    uint64_t seen;
  };
  std::vector<Armed> armed_;
  std::vector<FiredFault> fired_;
};

}  // namespace orvik::emu
