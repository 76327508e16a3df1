// The S3-entry refresh of the saved memory configuration, and its registration.
#pragma once
#include "../base/Base.h"

// Registers UpdateMemoryConfigOnS3Entry for S3 entry and installs the SMM decompression
// service; the install does not depend on the sleep dispatch being there.
VOID RegisterS3EntryRefresh(VOID);

// Sleep handler: reads the configuration, refreshes it, recomputes its CRC and writes it back.
// Every failure ends it quietly with the stored configuration as it was; always EFI_SUCCESS.
EFI_STATUS EFIAPI UpdateMemoryConfigOnS3Entry(EFI_HANDLE DispatchHandle, CONST VOID *Context,
                                              VOID *CommBuffer, UINTN *CommBufferSize);
