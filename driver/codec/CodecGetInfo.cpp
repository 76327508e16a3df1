/*
 * Checks a compressed stream's header against the bytes supplied and reports the buffer sizes
 * decoding needs, without reading the payload.
 */
#include "../base/MemoryHelpers.h"
#include "Codec.h"

EFI_STATUS CodecGetInfo(CONST VOID *Source, UINT32 SourceSize, UINT32 *DestinationSize,
                        UINT32 *ScratchSize) {
  if (Source == nullptr || DestinationSize == nullptr || ScratchSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (SourceSize < COMPRESS_HEADER_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  CONST UINT8 *Header = (CONST UINT8 *)Source;
  UINT32 CompressedSize = ReadUnaligned32(Header);
  // The sum is 64-bit because a size near 0xFFFFFFFF would wrap in 32 bits and pass; extra
  // trailing bytes are accepted.
  if ((UINT64)CompressedSize + COMPRESS_HEADER_SIZE > SourceSize) {
    return EFI_INVALID_PARAMETER;
  }
  *DestinationSize = ReadUnaligned32(Header + 4);
  *ScratchSize = DECODER_SCRATCH_SIZE;
  return EFI_SUCCESS;
}
