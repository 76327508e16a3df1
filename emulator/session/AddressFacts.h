// What the platform file knows around a translation: the silkscreen name of each DIMM slot,
// where the address map holds memory, and which locations the machine has at all.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/model/PlatformModel.h"
#include "emulator/session/SessionRecords.h"

namespace orvik::session {

class AddressFacts {
 public:
  explicit AddressFacts(const emu::PlatformModel &model);
  // The slot's label, or "" when the platform file names none (or there is no such slot).
  const std::string &Label(const DimmLocation &where) const;
  // Why the address map holds no memory at Address, or "" when it does.
  const std::string &NotMemory(uint64_t address) const;
  // Whether the machine has the location: the slot holds a DIMM with that rank, row and column.
  bool Has(const DimmLocation &where) const;
  // Why the machine has no such location, naming the valid range, or "" when it has it.
  std::string LocationProblem(const DimmLocation &where) const;

 private:
  struct MemoryRange {
    uint64_t base, end;
  };
  const emu::PlatformModel &model_;
  std::vector<MemoryRange> memory_;  // in address order
  uint64_t lowMemoryTop_ = 0, top_ = 0;
  std::string inHole_, pastTop_, outsideRanges_;
  // By node (socket x 2 + controller), channel and slot.
  std::array<std::array<std::array<std::string, RAS_DIMMS_PER_CHANNEL>, RAS_CHANNELS_PER_NODE>, RAS_MAX_NODES> labels_;
};

}  // namespace orvik::session
