// Runtime services: the variable services over the emulator's variable store.
#include "emulator/firmware/HostService.h"
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"

namespace orvik::emu {

namespace {

EFI_STATUS EFIAPI GetVariable(CONST CHAR16 *name, CONST EFI_GUID *guid, UINT32 *attributes, UINTN *dataSize,
                              VOID *data) {
  return HostService("GetVariable", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    return CurrentEmulator().Variables().Get(name, guid, attributes, dataSize, data);
  });
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN *nameSize, CHAR16 *name, EFI_GUID *guid) {
  return HostService("GetNextVariableName", EFI_STATUS{EFI_DEVICE_ERROR},
                     [&]() -> EFI_STATUS { return CurrentEmulator().Variables().GetNextName(nameSize, name, guid); });
}

EFI_STATUS EFIAPI SetVariable(CONST CHAR16 *name, CONST EFI_GUID *guid, UINT32 attributes, UINTN dataSize,
                              CONST VOID *data) {
  return HostService("SetVariable", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    return CurrentEmulator().Variables().Set(name, guid, attributes, dataSize, data);
  });
}

}  // namespace

void FillRuntimeServices(EFI_RUNTIME_SERVICES &t) {
  t = EFI_RUNTIME_SERVICES{};
  t.Hdr.Signature = 0x56524553544e5552ULL;  // "RUNTSERV"
  t.Hdr.Revision = (2u << 16) | 70u;
  t.Hdr.HeaderSize = sizeof(EFI_TABLE_HEADER);
  t.GetVariable = GetVariable;
  t.GetNextVariableName = reinterpret_cast<EFI_PROC>(GetNextVariableName);
  t.SetVariable = SetVariable;
}

}  // namespace orvik::emu
