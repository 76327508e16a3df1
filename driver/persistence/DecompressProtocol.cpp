/*
 * Offers the codec as a decompression protocol. A caller asks DecompressGetInfo for the output and
 * scratch sizes, provides both buffers, then calls DecompressDecompress, which works the sizes out
 * again from the header instead of relying on the earlier answer. InstallDecompressProtocol
 * publishes the table that holds both functions.
 */
#include "DecompressProtocol.h"

#include "../base/Guids.h"
#include "../base/MemoryHelpers.h"
#include "../codec/Codec.h"
#include "../platform/FirmwareServices.h"

CONST EFI_DECOMPRESS_PROTOCOL mDecompressProtocol = {DecompressGetInfo, DecompressDecompress};

EFI_STATUS EFIAPI DecompressGetInfo(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                                    UINT32 *DestinationSize, UINT32 *ScratchSize) {
  if (Source == nullptr || DestinationSize == nullptr || ScratchSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return CodecGetInfo(Source, SourceSize, DestinationSize, ScratchSize);
}

EFI_STATUS EFIAPI DecompressDecompress(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source,
                                       UINT32 SourceSize, VOID *Destination, UINT32 DestinationSize,
                                       VOID *Scratch, UINT32 ScratchSize) {
  if (Source == nullptr || Destination == nullptr || Scratch == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Must come before the copy below, which reads a full header from Source.
  if (SourceSize < COMPRESS_HEADER_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  // The header is read once, so the sizes checked are the sizes the decoder is bounded by.
  UINT8 Header[COMPRESS_HEADER_SIZE];
  CopyMem(Header, Source, sizeof(Header));
  UINT32 OriginalSize = 0;
  UINT32 NeededScratch = 0;
  // The codec sees the local header but the caller's full SourceSize. Whatever error it returns,
  // the caller gets EFI_INVALID_PARAMETER.
  if (EFI_ERROR(CodecGetInfo(Header, SourceSize, &OriginalSize, &NeededScratch))) {
    return EFI_INVALID_PARAMETER;
  }
  // Larger buffers are accepted; the decoder is still given OriginalSize, not DestinationSize, as
  // its output length.
  if (DestinationSize < OriginalSize || ScratchSize < NeededScratch) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 CompressedSize = ReadUnaligned32(Header);
  return CodecDecodeStream((CONST UINT8 *)Source + COMPRESS_HEADER_SIZE, CompressedSize,
                           OriginalSize, (UINT8 *)Destination, Scratch, COMPRESS_VERSION_EFI);
}

EFI_STATUS InstallDecompressProtocol(VOID) {
  if (gSmst == nullptr) {
    return EFI_NOT_READY;
  }
  EFI_HANDLE Handle = nullptr;
  return gSmst->SmmInstallProtocolInterface(&Handle, &gEfiDecompressProtocolGuid,
                                            EFI_NATIVE_INTERFACE, (VOID *)&mDecompressProtocol);
}
