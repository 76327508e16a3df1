// Fills the firmware records the driver is handed with the emulator's EFIAPI functions.
// Every function routes to Emulator::Current().
#pragma once
#include "driver/platform/CsrAccess.h"
#include "driver/platform/SmmServices.h"
#include "driver/platform/SystemTable.h"

namespace orvik::emu {

class Emulator;
// The current emulator; aborts with a message when there is none (a table outlived its emulator).
Emulator &CurrentEmulator();

void FillBootServices(EFI_BOOT_SERVICES &Table);
void FillRuntimeServices(EFI_RUNTIME_SERVICES &Table);
void FillSmmSystemTable(EFI_SMM_SYSTEM_TABLE2 &Table);
void FillSmmBase2(EFI_SMM_BASE2_PROTOCOL &Protocol);
void FillSmmAccess2(EFI_SMM_ACCESS2_PROTOCOL &Protocol);
void FillSwDispatch(EFI_SMM_SW_DISPATCH2_PROTOCOL &Protocol);
void FillSxDispatch(EFI_SMM_SX_DISPATCH2_PROTOCOL &Protocol);
void FillMpServices(EFI_MP_SERVICES_PROTOCOL &Protocol);
void FillCsrAccess(CSR_ACCESS_PROTOCOL &Protocol);

// The deterministic value the CSR-access service's GetCsrInfo answers.
UINT64 CsrInfoValue(UINT8 Node, UINT8 Channel, UINT32 CsrAddress);

}  // namespace orvik::emu
