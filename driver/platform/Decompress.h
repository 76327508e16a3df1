// EFI_DECOMPRESS_PROTOCOL in its published member order.
#pragma once
#include "../base/Base.h"

struct EFI_DECOMPRESS_PROTOCOL;
// Call this first: it reports the destination and scratch sizes, and the caller allocates both
// buffers before calling Decompress.
typedef EFI_STATUS(EFIAPI *EFI_DECOMPRESS_GET_INFO)(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source,
                                                    UINT32 SourceSize, UINT32 *DestinationSize,
                                                    UINT32 *ScratchSize);
// Both buffers belong to the caller, and Scratch is needed just for the duration of the call.
typedef EFI_STATUS(EFIAPI *EFI_DECOMPRESS_DECOMPRESS)(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source,
                                                      UINT32 SourceSize, VOID *Destination,
                                                      UINT32 DestinationSize, VOID *Scratch,
                                                      UINT32 ScratchSize);
struct EFI_DECOMPRESS_PROTOCOL {
  EFI_DECOMPRESS_GET_INFO GetInfo;
  EFI_DECOMPRESS_DECOMPRESS Decompress;
};
static_assert(sizeof(EFI_DECOMPRESS_PROTOCOL) == 16, "two members");
