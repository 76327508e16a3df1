// Ordering and equality of EFI_GUID for host containers, and a printable form.
#pragma once
#include <cstring>
#include <string>

#include "driver/base/Base.h"

namespace orvik::emu {

inline bool GuidEqual(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
struct GuidLess {
  bool operator()(const EFI_GUID &a, const EFI_GUID &b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};
// "6D7E4A32-9A73-46BA-94A1-5F2F25EF3E29"
std::string GuidToString(const EFI_GUID &guid);
// The GUID of that text form (either case); false when Text is not one.
bool GuidFromString(const std::string &text, EFI_GUID &guid);

}  // namespace orvik::emu
