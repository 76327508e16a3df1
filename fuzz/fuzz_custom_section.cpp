// The GUID-defined section handlers on hostile sections of both header forms. Input: byte 0
// (bit 0: the extended form, bit 1: another GUID), bytes 1-2 the
// data offset, 3-4 the attributes, then the section's data. The size field always states the
// section's real length and the section ends against a guard page, so any read past it is the
// handler's fault; the output and work areas are exactly what GetInfo reported.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/base/Guids.h"
#include "driver/codec/CustomSection.h"
#include "emulator/GuardedBuffer.h"

using orvik::emu::GuardedBuffer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 5) return 0;
  const uint8_t Control = Data[0];
  const bool Extended = (Control & 1) != 0;
  const size_t HeaderSize = Extended ? GUID_SECTION2_HEADER_SIZE : GUID_SECTION_HEADER_SIZE;
  const size_t Length = HeaderSize + (Size - 5);
  if (!Extended && Length >= SECTION_SIZE_EXTENDED) return 0;

  GuardedBuffer Section(Length);
  uint8_t *S = Section.data();
  const uint32_t SizeField = Extended ? SECTION_SIZE_EXTENDED : static_cast<uint32_t>(Length);
  S[0] = static_cast<uint8_t>(SizeField);
  S[1] = static_cast<uint8_t>(SizeField >> 8);
  S[2] = static_cast<uint8_t>(SizeField >> 16);
  S[3] = 0x02;  // GUID-defined
  const size_t GuidOffset = Extended ? 8 : 4;
  if (Extended) {
    const uint32_t Length32 = static_cast<uint32_t>(Length);
    std::memcpy(S + 4, &Length32, 4);
  }
  EFI_GUID Guid = gCustomDecompressSectionGuid;
  if (Control & 2) Guid.Data4[7] ^= 0x01;
  std::memcpy(S + GuidOffset, &Guid, sizeof(Guid));
  std::memcpy(S + GuidOffset + 16, Data + 1, 4);  // data offset, attributes
  std::memcpy(S + HeaderSize, Data + 5, Size - 5);
  uint16_t DataOffset = 0, Attributes = 0;
  std::memcpy(&DataOffset, Data + 1, 2);
  std::memcpy(&Attributes, Data + 3, 2);

  UINT32 OutputSize = 0, ScratchSize = 0;
  UINT16 Attribute = 0;
  EFI_STATUS Info = CustomSectionGetInfo(S, &OutputSize, &ScratchSize, &Attribute);
  const bool HeaderSound = !(Control & 2) && DataOffset >= HeaderSize && DataOffset <= Length;
  if (!HeaderSound && !EFI_ERROR(Info)) std::abort();
  if (EFI_ERROR(Info)) {
    uint8_t Byte = 0;
    VOID *Output = &Byte;
    UINT32 Authentication = 0;
    if (!EFI_ERROR(CustomSectionDecode(S, &Output, &Byte, &Authentication)) || Output != &Byte) std::abort();
    return 0;
  }
  if (Attribute != Attributes) std::abort();
  if (OutputSize > (1u << 20)) return 0;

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
