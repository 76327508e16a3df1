// The driver's codec for the UEFI compression format: a decoder for stream versions 1 and 2
// and an encoder that writes version 1.
#pragma once
#include "../base/Base.h"

// Width of the position-set count field in each block header: 4 bits (version 1) or 5 bits.
#define COMPRESS_VERSION_EFI 1
#define COMPRESS_VERSION_CUSTOM 2

// Size of the caller's work area for CodecDecompress (DECODER_SCRATCH).
#define DECODER_SCRATCH_SIZE 13376
// Stream header: compressed size, then uncompressed size, both 32-bit little-endian.
#define COMPRESS_HEADER_SIZE 8

// EFI_INVALID_PARAMETER when SourceSize cannot hold the header and the coded bytes it
// announces; otherwise the uncompressed size and the work-area size.
[[nodiscard]] EFI_STATUS CodecGetInfo(CONST VOID *Source, UINT32 SourceSize,
                                      UINT32 *DestinationSize, UINT32 *ScratchSize);

// Decodes a stream that passed CodecGetInfo into Destination (at least the uncompressed size)
// with a DECODER_SCRATCH_SIZE work area. EFI_INVALID_PARAMETER when the coded data is corrupt.
[[nodiscard]] EFI_STATUS CodecDecompress(CONST VOID *Source, VOID *Destination, VOID *Scratch,
                                         UINT32 Version);

// Same, with the header fields already read and checked by the caller, so that a source the
// caller does not own cannot change the bounds between the check and the decoding.
[[nodiscard]] EFI_STATUS CodecDecodeStream(CONST UINT8 *Coded, UINT32 CompressedSize,
                                           UINT32 OriginalSize, UINT8 *Destination, VOID *Scratch,
                                           UINT32 Version);

// Encodes SourceSize bytes as a version-1 stream. *DestinationSize gives the room and returns
// the size the complete stream needs (also with EFI_BUFFER_TOO_SMALL, when only what fits was
// written). EFI_OUT_OF_RESOURCES when the work arrays cannot be had. Not re-entrant.
[[nodiscard]] EFI_STATUS CodecCompress(CONST VOID *Source, UINT64 SourceSize, VOID *Destination,
                                       UINT64 *DestinationSize);

// Where the encoder takes its work arrays from. CodecCompress uses the SMRAM pool; code that
// runs before the driver (the emulator's memory initialisation) hands its own.
typedef struct {
  VOID *(EFIAPI *Allocate)(UINTN Size);  // null when refused
  VOID(EFIAPI *Free)(VOID *Buffer);      // takes null
} CODEC_ALLOCATOR;

// CodecCompress with the work arrays from Allocator (null: the SMRAM pool, as CodecCompress).
[[nodiscard]] EFI_STATUS CodecCompressWith(CONST CODEC_ALLOCATOR *Allocator, CONST VOID *Source,
                                           UINT64 SourceSize, VOID *Destination,
                                           UINT64 *DestinationSize);

#if defined(ORVIK_HOST_BUILD)
// Host build only: FALSE sends every item down the item-by-item path, so tests and fuzzers can
// check that both decoding paths agree. The fast path is on again after a driver reset.
VOID CodecSetDecoderFastPath(BOOLEAN Enabled);
#endif
