// The firmware services the driver binds at start-up, and the few helpers every module uses
// to reach them. The entry point's constructors fill these; nothing else writes them.
#pragma once
#include "../base/Base.h"
#include "Hob.h"
#include "SmmServices.h"
#include "SystemTable.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
extern EFI_SMM_BASE2_PROTOCOL *gSmmBase2;
extern EFI_SMM_SYSTEM_TABLE2 *gSmst;
extern VOID *gHobList;
extern EFI_SMRAM_DESCRIPTOR *mSmramRanges;
extern UINTN mSmramRangeCount;

// Pool block of the SMRAM pool (EfiRuntimeServicesData), zero-filled. Null on failure.
VOID *AllocateZeroSmramPool(UINTN Size);
// Same, without zeroing (for buffers the caller fills completely).
VOID *AllocateSmramPool(UINTN Size);
VOID FreeSmramPool(VOID *Buffer);

// True when [Buffer, Buffer + Length) is a non-wrapping range that shares no byte with any
// SMRAM range taken at start-up. A zero length is outside only when Buffer itself is.
BOOLEAN IsBufferOutsideSmram(EFI_PHYSICAL_ADDRESS Buffer, UINT64 Length);

// Binds the services above from the entry point's arguments (the library constructors).
[[nodiscard]] EFI_STATUS BindFirmwareServices(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE *SystemTable);
// Frees what BindFirmwareServices took (the library destructors).
VOID UnbindFirmwareServices(VOID);
