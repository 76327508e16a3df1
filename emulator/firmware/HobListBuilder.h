// Builds a HOB list as memory initialisation leaves it: the hand-off information HOB
// (type 1, 56 bytes, the end-of-list address at offset 48), then the added HOBs in order,
// then the end-of-list HOB.
#pragma once
#include <cstdint>
#include <vector>

#include "driver/base/Base.h"

namespace orvik::emu {

class HobListBuilder {
 public:
  static constexpr uint16_t kHandoffType = 0x0001;
  static constexpr uint16_t kHandoffLength = 56;

  // A GUID-extension HOB carrying Data; its length is 24 + Data.size() rounded up to a
  // multiple of 8, as HOB lists keep every HOB 8-byte aligned (zero padding).
  HobListBuilder &AddGuidHob(const EFI_GUID &name, const std::vector<uint8_t> &data);
  // A HOB of any type whose header states HobLength but whose body is Body (padded or cut to
  // HobLength - 8 bytes when HobLength >= 8); for lists with malformed HOBs.
  HobListBuilder &AddRawHob(uint16_t type, uint16_t hobLength, const std::vector<uint8_t> &body);
  // Leaves out the hand-off information HOB (the list then has no stated end).
  HobListBuilder &WithoutHandoff() {
    handoff_ = false;
    return *this;
  }

  // Lays the list out in a buffer of its own and returns its start; the buffer lives as
  // long as the builder (or until the next Build).
  void *Build();
  const std::vector<uint8_t> &Bytes() const { return bytes_; }
  void *Start() { return bytes_.empty() ? nullptr : bytes_.data(); }
  // Address of the end-of-list HOB in the last build.
  uint64_t EndOfList() const { return endOfList_; }

 private:
  struct Pending {
    uint16_t type;
    uint16_t length;
    std::vector<uint8_t> body;
  };
  std::vector<Pending> hobs_;
  std::vector<uint8_t> bytes_;
  bool handoff_ = true;
  uint64_t endOfList_ = 0;
};

}  // namespace orvik::emu
