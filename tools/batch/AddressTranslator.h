// One booted platform serving a whole stream of translations: service slot 35 or 36 per
// record, plus what the platform file knows around the answer (the DIMM's label, and whether
// the address map holds memory at the address at all). Nothing the service reads is cached:
// it reads its registers on every call, as it does in firmware.
#pragma once
#include <array>
#include <string>
#include <vector>

#include <memory>

#include "emulator/Emulator.h"
#include "emulator/session/Session.h"
#include "tools/batch/BatchRecords.h"

namespace orvik::tool::batch {

class AddressTranslator {
 public:
  // Serves from Booted, a session whose driver came up and published its table.
  explicit AddressTranslator(std::unique_ptr<session::Session> booted);

  // Fills R.status, R.where, R.label and R.warning for R.address.
  void Forward(TranslateRecord &r) const;
  // Fills R.status, R.address and R.label for R.where.
  void Reverse(ReverseRecord &r) const;

  // The label of a DIMM slot, or null.
  const std::string *Label(const DimmLocation &where) const;
  // Why the address map holds no memory at Address, or null when it does.
  const std::string *NotMemory(uint64_t address) const;

  RAS_SERVICE_TABLE *Table() const { return table_; }

 private:
  struct MemoryRange {
    uint64_t base, end;
  };
  std::unique_ptr<session::Session> session_;
  RAS_SERVICE_TABLE *table_;
  std::vector<MemoryRange> memory_;  // in address order
  uint64_t lowMemoryTop_ = 0;
  uint64_t top_ = 0;
  std::string inHole_, pastTop_, outsideRanges_;
  // By node (socket x 2 + controller), channel and slot.
  std::array<std::array<std::array<std::string, RAS_DIMMS_PER_CHANNEL>, RAS_CHANNELS_PER_NODE>, RAS_MAX_NODES> labels_;
};

}  // namespace orvik::tool::batch
