// EFI_DECOMPRESS_PROTOCOL in the SMM protocol database: the decoder with stream version 1.
#pragma once
#include "../base/Base.h"
#include "../platform/Decompress.h"

[[nodiscard]] EFI_STATUS EFIAPI DecompressGetInfo(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source,
                                                  UINT32 SourceSize, UINT32 *DestinationSize,
                                                  UINT32 *ScratchSize);
[[nodiscard]] EFI_STATUS EFIAPI DecompressDecompress(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source,
                                                     UINT32 SourceSize, VOID *Destination,
                                                     UINT32 DestinationSize, VOID *Scratch,
                                                     UINT32 ScratchSize);

extern CONST EFI_DECOMPRESS_PROTOCOL mDecompressProtocol;

// Installs mDecompressProtocol on a new handle with SmmInstallProtocolInterface.
[[nodiscard]] EFI_STATUS InstallDecompressProtocol(VOID);
