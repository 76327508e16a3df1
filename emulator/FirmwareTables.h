// Fills the firmware records the driver is handed with the emulator's EFIAPI functions.
// Every function routes to Emulator::Current().
#pragma once
#include <string>

#include "driver/platform/CsrAccess.h"
#include "driver/platform/SmmServices.h"
#include "driver/platform/SystemTable.h"

namespace orvik::emu {

class Emulator;
// The current emulator; aborts with a message when there is none (a table outlived its emulator).
Emulator &CurrentEmulator();

void FillBootServices(EFI_BOOT_SERVICES &table);
void FillRuntimeServices(EFI_RUNTIME_SERVICES &table);
void FillSmmSystemTable(EFI_SMM_SYSTEM_TABLE2 &table);
void FillSmmBase2(EFI_SMM_BASE2_PROTOCOL &protocol);
void FillSmmAccess2(EFI_SMM_ACCESS2_PROTOCOL &protocol);
void FillSwDispatch(EFI_SMM_SW_DISPATCH2_PROTOCOL &protocol);
void FillSxDispatch(EFI_SMM_SX_DISPATCH2_PROTOCOL &protocol);
void FillMpServices(EFI_MP_SERVICES_PROTOCOL &protocol);
// Traced: the functions that record each access in the machine's trace (a machine with a trace
// gets them, one without gets the others).
void FillCsrAccess(CSR_ACCESS_PROTOCOL &protocol, bool traced);
// The same service built without its trace hooks at all: the bench's baseline for what they cost.
void FillCsrAccessUntraced(CSR_ACCESS_PROTOCOL &protocol, bool traced = false);

// Trace notes shared by the tables: a protocol look-up (by GUID, in the SMM or the boot-time
// database) and an SMI handler registration (Kind "root", "software 0xF1", "sleep S3 entry"...).
// Fault: the call was refused by a service fault (Emulator::Faults()).
void NoteProtocolLookup(const EFI_GUID *protocol, EFI_STATUS status, bool smm, bool fault = false);
// LocateProtocol of the SMM or the boot-time database: refused when a service fault says so,
// traced either way.
EFI_STATUS LocateProtocolIn(bool smm, const EFI_GUID *protocol, VOID *registration, VOID **interface);
void NoteSmiRegistration(const std::string &kind, const EFI_HANDLE *handle, EFI_STATUS status);
// Number: the registration's handle number, taken before it went.
void NoteSmiUnregistration(uint64_t number, EFI_STATUS status);

// The deterministic value the CSR-access service's GetCsrInfo answers.
UINT64 CsrInfoValue(UINT8 node, UINT8 channel, UINT32 csrAddress);

}  // namespace orvik::emu
