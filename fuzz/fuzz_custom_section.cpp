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
#include "emulator/GuardedBuffer.h"

using orvik::emu::GuardedBuffer;

namespace {

// Decoded sizes above this only cost time; the bounds checked are the same at any size.
constexpr uint32_t kMaxOutput = 64 * 1024;

uint16_t Read16(const uint8_t *P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) return 0;
  const uint8_t Control = Data[0];
  const bool Extended = (Control & 1) != 0;
  const size_t Length = Size - 1;
  if (!Extended && Length >= SECTION_SIZE_EXTENDED) return 0;
  const size_t SizeFieldsEnd = Extended ? 8 : 3;
  const size_t HeaderSize = Extended ? GUID_SECTION2_HEADER_SIZE : GUID_SECTION_HEADER_SIZE;
  const size_t GuidOffset = Extended ? 8 : 4;

  GuardedBuffer Section(std::max(Length, SizeFieldsEnd));
  uint8_t *S = Section.data();
  std::memcpy(S, Data + 1, Length);
  const uint32_t SizeField = Extended ? SECTION_SIZE_EXTENDED : static_cast<uint32_t>(Length);
  S[0] = static_cast<uint8_t>(SizeField);
  S[1] = static_cast<uint8_t>(SizeField >> 8);
  S[2] = static_cast<uint8_t>(SizeField >> 16);
  if (Extended) {
    const uint32_t Length32 = static_cast<uint32_t>(Length);
    std::memcpy(S + 4, &Length32, 4);
  }
  EFI_GUID Guid = gCustomDecompressSectionGuid;
  if (Control & 2) Guid.Data4[7] ^= 0x01;
  if (Length >= GuidOffset + sizeof(Guid)) std::memcpy(S + GuidOffset, &Guid, sizeof(Guid));

  const bool HeaderFits = Length >= HeaderSize;
  const uint16_t DataOffset = HeaderFits ? Read16(S + HeaderSize - 4) : 0;
  const uint16_t Attributes = HeaderFits ? Read16(S + HeaderSize - 2) : 0;
  const bool HeaderSound =
      HeaderFits && !(Control & 2) && DataOffset >= HeaderSize && DataOffset <= Length;

  UINT32 OutputSize = 0, ScratchSize = 0;
  UINT16 Attribute = 0;
  EFI_STATUS Info = CustomSectionGetInfo(S, &OutputSize, &ScratchSize, &Attribute);
  if (!HeaderSound && !EFI_ERROR(Info)) std::abort();
  if (EFI_ERROR(Info)) {
    uint8_t Byte = 0;
    VOID *Output = &Byte;
    UINT32 Authentication = 0;
    if (!EFI_ERROR(CustomSectionDecode(S, &Output, &Byte, &Authentication)) || Output != &Byte) std::abort();
    return 0;
  }
  if (Attribute != Attributes) std::abort();
  if (OutputSize > kMaxOutput) return 0;

  GuardedBuffer Output(OutputSize);
  GuardedBuffer Scratch(ScratchSize);
  VOID *OutputPointer = Output.data();
  UINT32 Authentication = 0xFFFFFFFF;
  EFI_STATUS Status = CustomSectionDecode(S, &OutputPointer, Scratch.data(), &Authentication);
  if (OutputPointer != Output.data()) std::abort();  // decoded in place, never redirected
  if (Status == EFI_SUCCESS && Authentication != 0) std::abort();
  if (Status != EFI_SUCCESS && Status != EFI_INVALID_PARAMETER) std::abort();
  return 0;
}
