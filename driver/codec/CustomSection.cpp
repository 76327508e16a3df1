#include "CustomSection.h"

#include "../base/Guids.h"
#include "../base/MemoryHelpers.h"
#include "Codec.h"

typedef struct {
  UINT32 SectionSize;
  UINT32 DataOffset;
  UINT16 Attributes;
} GUID_SECTION_INFO;

// Reads the header once into Info. EFI_INVALID_PARAMETER for a section smaller than the header
// it claims (checked before any byte past the size fields is read), another GUID, or a data
// offset inside the header or past the section's end.
[[nodiscard]] static EFI_STATUS ReadSectionHeader(CONST VOID *InputSection,
                                                  GUID_SECTION_INFO *Info) {
  if (InputSection == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CONST UINT8 *Bytes = (CONST UINT8 *)InputSection;
  UINT32 Size = (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16);
  UINT32 GuidOffset = 4;
  UINT32 FieldsOffset = 20;
  UINT32 HeaderSize = GUID_SECTION_HEADER_SIZE;
  if (Size == SECTION_SIZE_EXTENDED) {
    Size = ReadUnaligned32(Bytes + 4);
    GuidOffset = 8;
    FieldsOffset = 24;
    HeaderSize = GUID_SECTION2_HEADER_SIZE;
  }
  if (Size < HeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GUID Guid;
  CopyMem(&Guid, Bytes + GuidOffset, sizeof(Guid));
  if (!CompareGuid(&Guid, &gCustomDecompressSectionGuid)) {
    return EFI_INVALID_PARAMETER;
  }
  Info->SectionSize = Size;
  Info->DataOffset = ReadUnaligned16(Bytes + FieldsOffset);
  Info->Attributes = ReadUnaligned16(Bytes + FieldsOffset + 2);
  if (Info->DataOffset < HeaderSize || Info->DataOffset > Info->SectionSize) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CustomSectionGetInfo(CONST VOID *InputSection, UINT32 *OutputBufferSize,
                                       UINT32 *ScratchBufferSize, UINT16 *SectionAttribute) {
  GUID_SECTION_INFO Info;
  if (SectionAttribute == nullptr || EFI_ERROR(ReadSectionHeader(InputSection, &Info))) {
    return EFI_INVALID_PARAMETER;
  }
  *SectionAttribute = Info.Attributes;
  // The two size pointers are null-checked in there, so the attributes are already written if this
  // call fails.
  return CodecGetInfo((CONST UINT8 *)InputSection + Info.DataOffset,
                      Info.SectionSize - Info.DataOffset, OutputBufferSize, ScratchBufferSize);
}

EFI_STATUS EFIAPI CustomSectionDecode(CONST VOID *InputSection, VOID **OutputBuffer,
                                      VOID *ScratchBuffer, UINT32 *AuthenticationStatus) {
  GUID_SECTION_INFO Info;
  if (OutputBuffer == nullptr || *OutputBuffer == nullptr || ScratchBuffer == nullptr ||
      AuthenticationStatus == nullptr || EFI_ERROR(ReadSectionHeader(InputSection, &Info))) {
    return EFI_INVALID_PARAMETER;
  }
  CONST UINT8 *Data = (CONST UINT8 *)InputSection + Info.DataOffset;
  UINT8 Header[COMPRESS_HEADER_SIZE];
  UINT32 DataSize = Info.SectionSize - Info.DataOffset;
  if (DataSize < COMPRESS_HEADER_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  // The sizes are checked and used from this one copy, so both see the same values. CodecGetInfo
  // gets the full DataSize but reads only the header bytes.
  CopyMem(Header, Data, sizeof(Header));
  UINT32 OriginalSize = 0;
  UINT32 ScratchSize = 0;
  if (EFI_ERROR(CodecGetInfo(Header, DataSize, &OriginalSize, &ScratchSize))) {
    return EFI_INVALID_PARAMETER;
  }
  *AuthenticationStatus = 0;
  // OriginalSize comes from the stream, and the capacity of *OutputBuffer is not known here: it
  // must hold at least the size CustomSectionGetInfo reported.
  return CodecDecodeStream(Data + COMPRESS_HEADER_SIZE, ReadUnaligned32(Header), OriginalSize,
                           (UINT8 *)*OutputBuffer, ScratchBuffer, COMPRESS_VERSION_CUSTOM);
}
