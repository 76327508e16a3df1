/*
 * Collects HOBs as header values plus body bytes, then Build writes them into one zeroed buffer,
 * so the Add calls must come before it.
 */
#include "emulator/firmware/HobListBuilder.h"

#include <cstring>

#include "driver/platform/Hob.h"

namespace orvik::emu {

namespace {
void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
}  // namespace

HobListBuilder &HobListBuilder::AddGuidHob(const EFI_GUID &name, const std::vector<uint8_t> &data) {
  // Five data bytes give (24 + 5 + 7) & ~7 = 32, the last three being zero padding.
  size_t length = (sizeof(EFI_HOB_GUID_TYPE) + data.size() + 7) & ~size_t(7);
  std::vector<uint8_t> body(length - sizeof(EFI_HOB_GENERIC_HEADER), 0);
  std::memcpy(body.data(), &name, sizeof name);
  if (!data.empty()) std::memcpy(body.data() + sizeof name, data.data(), data.size());
  hobs_.push_back(Pending{EFI_HOB_TYPE_GUID_EXTENSION, uint16_t(length), std::move(body)});
  return *this;
}

HobListBuilder &HobListBuilder::AddRawHob(uint16_t type, uint16_t hobLength, const std::vector<uint8_t> &content) {
  std::vector<uint8_t> body = content;
  // A stated length below the header size leaves the content uncut, and the header still carries
  // that length.
  if (hobLength >= sizeof(EFI_HOB_GENERIC_HEADER)) body.resize(hobLength - sizeof(EFI_HOB_GENERIC_HEADER), 0);
  hobs_.push_back(Pending{type, hobLength, std::move(body)});
  return *this;
}

void *HobListBuilder::Build() {
  size_t total = (handoff_ ? kHandoffLength : 0) + sizeof(EFI_HOB_GENERIC_HEADER);
  // Space follows the real body size, not the stated length, so a HOB with a false length does not
  // shift the others onto each other.
  for (auto &h : hobs_) total += sizeof(EFI_HOB_GENERIC_HEADER) + h.body.size();
  bytes_.assign(total, 0);
  size_t at = 0;
  if (handoff_) {
    Put16(bytes_, 0, kHandoffType);
    Put16(bytes_, 2, kHandoffLength);
    bytes_[8] = 9;  // hand-off information version
    at = kHandoffLength;
  }
  for (auto &h : hobs_) {
    Put16(bytes_, at, h.type);
    Put16(bytes_, at + 2, h.length);
    if (!h.body.empty()) std::memcpy(&bytes_[at + 8], h.body.data(), h.body.size());
    at += 8 + h.body.size();
  }
  Put16(bytes_, at, EFI_HOB_TYPE_END_OF_HOB_LIST);
  Put16(bytes_, at + 2, sizeof(EFI_HOB_GENERIC_HEADER));
  // An absolute host address, known only now that the buffer has its final size; the next Build
  // may make it stale.
  endOfList_ = reinterpret_cast<uint64_t>(bytes_.data()) + at;
  if (handoff_) {
    uint64_t end = endOfList_;
    std::memcpy(&bytes_[48], &end, sizeof end);
  }
  return bytes_.data();
}

}  // namespace orvik::emu
