// The answer to "which DIMM do I replace": translated addresses counted per socket,
// controller, channel, DIMM (with its label) and rank, largest first, plus the failed and
// unreadable lines.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "tools/batch/AddressTranslator.h"
#include "tools/batch/RecordFormat.h"

namespace orvik::tool::batch {

class TranslateSummary {
 public:
  void Add(const TranslateRecord &r);
  uint64_t Records() const { return records_; }
  uint64_t Failed() const { return failed_; }
  uint64_t Unreadable() const { return unreadable_; }
  // After the records: text lines, one JSON record {"summary": ...}, or a CSV table.
  void Write(OutputBuffer &out, Format f, const AddressTranslator &translator) const;

 private:
  static constexpr size_t kSockets = RAS_MAX_NODES / 2, kMcs = 2, kRanks = 4;
  uint64_t records_ = 0, translated_ = 0, failed_ = 0, unreadable_ = 0, notMemory_ = 0;
  // Every location a successful translation can give; one increment per record.
  std::array<uint64_t, kSockets * kMcs * RAS_CHANNELS_PER_NODE * RAS_DIMMS_PER_CHANNEL * kRanks> ranks_{};
  uint64_t elsewhere_ = 0;                    // a success outside those bounds (a driver fault): counted, not placed
  std::map<std::string, uint64_t> failures_;  // by status name
};

}  // namespace orvik::tool::batch
