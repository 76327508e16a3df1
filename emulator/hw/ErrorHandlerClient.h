// An SMM error handler of the platform, the driver's first user: on an error SMI it asks the
// driver which nodes overflowed (ScanErrorOverflow) and has each one tag its failed device
// (RequestDeviceTag, mode 0), through the published table, and records what it got.
#pragma once
#include <cstdint>
#include <vector>

#include "driver/base/Base.h"

namespace orvik::emu {

class Emulator;

struct TagWrite {
  uint8_t channel = 0;
  uint8_t rank = 0;  // logical rank
  uint32_t before = 0;
  uint32_t after = 0;
};

struct OverflowSeen {
  uint8_t channel = 0;
  uint8_t rank = 0;  // logical rank whose overflow bit was set before tagging
};

struct NodeHandling {
  uint8_t node = 0;
  std::vector<OverflowSeen> overflows;  // overflow bits set when the handler looked
  EFI_STATUS tagStatus = EFI_SUCCESS;
  uint8_t tagged = 0;
  bool failedRecorded = false;  // the request took an overflow, so it recorded a failed device
  uint8_t failedChannel = 0;    // GetLastFailedDevice after the tag request
  uint8_t failedDimm = 0;
  uint8_t failedRank = 0;
  std::vector<TagWrite> tags;  // DEVICE_TAG registers the request changed
};

struct ErrorSmiRecord {
  uint64_t smi = 0;       // the dispatcher's SMI number
  uint32_t nodeMask = 0;  // what ScanErrorOverflow reported
  std::vector<NodeHandling> nodes;
};

class ErrorHandlerClient {
 public:
  explicit ErrorHandlerClient(Emulator &emu) : emu_(emu) {}
  // Registers the handler as a root SMI handler (ahead of the driver's, as the platform's
  // error dispatcher would be).
  void Install();
  // An error SMI is one where some socket's SOCKET_ERROR_SIGNAL has bit 1 set.
  void OnSmi();

  // An inactive client lets the SMIs pass (a platform without an error handler).
  void SetActive(bool active) { active_ = active; }
  const std::vector<ErrorSmiRecord> &Records() const { return records_; }
  void ClearRecords() { records_.clear(); }

 private:
  NodeHandling HandleNode(uint8_t node);
  Emulator &emu_;
  std::vector<ErrorSmiRecord> records_;
  bool active_ = true;
};

}  // namespace orvik::emu
