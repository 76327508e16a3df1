// The error-threshold, device-tag and maintenance-engine services published in the service
// table, and the start-up steps that initialisation calls.
#pragma once
#include "../base/Base.h"
#include "../platform/RasServiceTable.h"
#include "../platform/SmmServices.h"

// Service slots 40 to 45; each slot's contract is above its type in <orvik-ras/RasServices.h>
// (RAS_INIT_TAG_ELIGIBILITY .. RAS_GET_LAST_FAILED_DEVICE). RequestDeviceTag and
// CheckRankErrorOverflow take RAS_MODE_TAG or RAS_MODE_QUERY_ONLY.
[[nodiscard]] EFI_STATUS EFIAPI InitTagEligibility(VOID);
[[nodiscard]] EFI_STATUS EFIAPI RequestDeviceTag(UINT8 Node, UINT32 Mode, UINT8 *Tagged);
[[nodiscard]] EFI_STATUS EFIAPI CheckRankErrorOverflow(UINT8 Node, UINT32 Mode, UINT8 *Found);
VOID EFIAPI ScanErrorOverflow(UINT32 *NodeMask);
VOID EFIAPI GetOverflowNodeMask(UINT32 *NodeMask);
VOID EFIAPI GetLastFailedDevice(UINT8 Node, UINT8 *Channel, UINT8 *Dimm, UINT8 *Rank);

// Service slots 29 and 30 (contract: RAS_NODE_SERVICE in <orvik-ras/RasServices.h>).
[[nodiscard]] EFI_STATUS EFIAPI ResumeMaintenanceEngine(UINT8 Node);
[[nodiscard]] EFI_STATUS EFIAPI SuspendMaintenanceEngine(UINT8 Node);

// Start-up, in this order after InitTagEligibility.
[[nodiscard]] EFI_STATUS RegisterEngineEventHandler(VOID);
[[nodiscard]] EFI_STATUS SetupMaintenancePasses(VOID);

// Root SMI handlers.
[[nodiscard]] EFI_STATUS EFIAPI EngineEventRootHandler(EFI_HANDLE DispatchHandle,
                                                       CONST VOID *Context, VOID *CommBuffer,
                                                       UINTN *CommBufferSize);
[[nodiscard]] EFI_STATUS EFIAPI PassRootHandler(EFI_HANDLE DispatchHandle, CONST VOID *Context,
                                                VOID *CommBuffer, UINTN *CommBufferSize);
