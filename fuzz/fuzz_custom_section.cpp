// The GUID-defined section handlers on hostile sections of both header forms and of every length
// from 0 up. Input: byte 0 (bit 0: the extended form, bit 1: another GUID), then the section's
// bytes from its start. The size fields are overwritten with the section's real length, and the
// GUID where the section is long enough to hold it; the section ends against a guard page right
// after the larger of its length and its size fields, so any read past it is the handler's
// fault. The output and work areas are exactly what GetInfo reported.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/base/Guids.h"
#include "driver/codec/CustomSection.h"
#include "emulator/firmware/GuardedBuffer.h"

using orvik::emu::GuardedBuffer;

namespace {

// Decoded sizes above this only cost time; the bounds checked are the same at any size.
constexpr uint32_t kMaxOutput = 16 * 1024;

uint16_t Read16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const bool extended = (control & 1) != 0;
  const size_t length = size - 1;
  if (!extended && length >= SECTION_SIZE_EXTENDED) return 0;
  const size_t sizeFieldsEnd = extended ? 8 : 3;
  const size_t headerSize = extended ? GUID_SECTION2_HEADER_SIZE : GUID_SECTION_HEADER_SIZE;
  const size_t guidOffset = extended ? 8 : 4;

  GuardedBuffer section(std::max(length, sizeFieldsEnd));
  uint8_t *s = section.data();
  std::memcpy(s, data + 1, length);
  const uint32_t sizeField = extended ? SECTION_SIZE_EXTENDED : static_cast<uint32_t>(length);
  s[0] = static_cast<uint8_t>(sizeField);
  s[1] = static_cast<uint8_t>(sizeField >> 8);
  s[2] = static_cast<uint8_t>(sizeField >> 16);
  if (extended) {
    const uint32_t length32 = static_cast<uint32_t>(length);
    std::memcpy(s + 4, &length32, 4);
  }
  EFI_GUID guid = gCustomDecompressSectionGuid;
  if (control & 2) guid.Data4[7] ^= 0x01;
  if (length >= guidOffset + sizeof(guid)) std::memcpy(s + guidOffset, &guid, sizeof(guid));

  const bool headerFits = length >= headerSize;
  const uint16_t dataOffset = headerFits ? Read16(s + headerSize - 4) : 0;
  const uint16_t attributes = headerFits ? Read16(s + headerSize - 2) : 0;
  const bool headerSound = headerFits && !(control & 2) && dataOffset >= headerSize && dataOffset <= length;

  UINT32 outputSize = 0, scratchSize = 0;
  UINT16 attribute = 0;
  EFI_STATUS info = CustomSectionGetInfo(s, &outputSize, &scratchSize, &attribute);
  if (!headerSound && !EFI_ERROR(info)) std::abort();
  if (EFI_ERROR(info)) {
    uint8_t byte = 0;
    VOID *output = &byte;
    UINT32 authentication = 0;
    if (!EFI_ERROR(CustomSectionDecode(s, &output, &byte, &authentication)) || output != &byte) std::abort();
    return 0;
  }
  if (attribute != attributes) std::abort();
  if (outputSize > kMaxOutput) return 0;

  GuardedBuffer output(outputSize);
  GuardedBuffer scratch(scratchSize);
  VOID *outputPointer = output.data();
  UINT32 authentication = 0xFFFFFFFF;
  EFI_STATUS status = CustomSectionDecode(s, &outputPointer, scratch.data(), &authentication);
  if (outputPointer != output.data()) std::abort();  // decoded in place, never redirected
  if (status == EFI_SUCCESS && authentication != 0) std::abort();
  if (status != EFI_SUCCESS && status != EFI_INVALID_PARAMETER) std::abort();
  return 0;
}
