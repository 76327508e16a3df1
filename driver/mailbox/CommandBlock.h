// Software SMI 0xF3: a command block that is turned into a mailbox request.
#pragma once
#include "../base/Base.h"
#include "../platform/SmmServices.h"

// Runs the command block the shared area points to. An area, block or request that is not
// wholly outside SMRAM is not served and nothing is written: EFI_ACCESS_DENIED.
[[nodiscard]] EFI_STATUS EFIAPI CommandBlockSwSmiHandler(EFI_HANDLE DispatchHandle,
                                                         CONST VOID *Context, VOID *CommBuffer,
                                                         UINTN *CommBufferSize);
