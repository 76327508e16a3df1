// Runtime services: the variable services over the emulator's variable store.
#include "emulator/HostService.h"
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"

namespace orvik::emu {

namespace {

EFI_STATUS EFIAPI GetVariable(CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                              VOID *Data) {
  return HostService("GetVariable", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().Variables().Get(Name, Guid, Attributes, DataSize, Data); });
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) {
  return HostService("GetNextVariableName", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().Variables().GetNextName(NameSize, Name, Guid); });
}

EFI_STATUS EFIAPI SetVariable(CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                              CONST VOID *Data) {
  return HostService("SetVariable", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().Variables().Set(Name, Guid, Attributes, DataSize, Data); });
}

}  // namespace

void FillRuntimeServices(EFI_RUNTIME_SERVICES &T) {
  T = EFI_RUNTIME_SERVICES{};
  T.Hdr.Signature = 0x56524553544e5552ULL;  // "RUNTSERV"
  T.Hdr.Revision = (2u << 16) | 70u;
  T.Hdr.HeaderSize = sizeof(EFI_TABLE_HEADER);
  T.GetVariable = GetVariable;
  T.GetNextVariableName = reinterpret_cast<EFI_PROC>(GetNextVariableName);
  T.SetVariable = SetVariable;
}

}  // namespace orvik::emu
