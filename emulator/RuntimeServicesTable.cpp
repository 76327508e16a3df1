// Runtime services: the variable services over the emulator's variable store.
#include "emulator/firmware/HostService.h"
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"

#include <optional>
#include <string>

namespace orvik::emu {

namespace {

// A variable call a fault refuses: logged with the store's calls, the store itself untouched.
std::optional<EFI_STATUS> Refused(Emulator &e, FaultService service, CONST CHAR16 *name, UINTN size) {
  if (e.Faults().Empty()) return std::nullopt;
  std::u16string wide;
  for (const CHAR16 *c = name; c != nullptr && *c != 0; c++) wide.push_back(*c);
  std::optional<EFI_STATUS> refused = e.Faults().Take(service, NarrowName(wide));
  if (refused) {
    e.Variables().NoteRefused(service == FaultService::GetVariable ? VariableStore::Op::Get : VariableStore::Op::Set,
                              std::move(wide), size, *refused);
  }
  return refused;
}

EFI_STATUS EFIAPI GetVariable(CONST CHAR16 *name, CONST EFI_GUID *guid, UINT32 *attributes, UINTN *dataSize,
                              VOID *data) {
  return HostService("GetVariable", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    Emulator &e = CurrentEmulator();
    if (auto refused = Refused(e, FaultService::GetVariable, name, dataSize != nullptr ? *dataSize : 0))
      return *refused;
    return e.Variables().Get(name, guid, attributes, dataSize, data);
  });
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN *nameSize, CHAR16 *name, EFI_GUID *guid) {
  return HostService("GetNextVariableName", EFI_STATUS{EFI_DEVICE_ERROR},
                     [&]() -> EFI_STATUS { return CurrentEmulator().Variables().GetNextName(nameSize, name, guid); });
}

EFI_STATUS EFIAPI SetVariable(CONST CHAR16 *name, CONST EFI_GUID *guid, UINT32 attributes, UINTN dataSize,
                              CONST VOID *data) {
  return HostService("SetVariable", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    Emulator &e = CurrentEmulator();
    if (auto refused = Refused(e, FaultService::SetVariable, name, dataSize)) return *refused;
    return e.Variables().Set(name, guid, attributes, dataSize, data);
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
