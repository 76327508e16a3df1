// Runtime services: the variable services over the emulator's variable store.
#include "emulator/firmware/HostService.h"
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"
#include "emulator/host/GuidCompare.h"
#include "emulator/host/NameText.h"

#include <optional>
#include <string>

namespace orvik::emu {

namespace {

// A variable name as the driver passed it, read up to a bound (a name without an end is cut).
std::string VariableName(const CHAR16 *name) {
  if (name == nullptr) return "";
  std::u16string text;
  for (size_t i = 0; i < 512 && name[i] != 0; i++) text.push_back(static_cast<char16_t>(name[i]));
  return Utf16ToUtf8(text);
}

void NoteVariable(TraceKind kind, const CHAR16 *name, const EFI_GUID *guid, uint32_t attributes, uint64_t size,
                  EFI_STATUS status, bool fault = false) {
  Emulator &e = CurrentEmulator();
  if (e.Trace() == nullptr) return;
  TraceEvent event;
  event.kind = kind;
  event.name = VariableName(name);
  if (guid != nullptr) event.guid = GuidToString(*guid);
  event.attributes = attributes;
  event.value = size;
  event.status = status;
  event.fault = fault;
  e.NoteAccess(std::move(event));
}

// A variable call a fault refuses: logged with the store's calls and traced, the store itself
// untouched.
std::optional<EFI_STATUS> Refused(Emulator &e, FaultService service, CONST CHAR16 *name, const EFI_GUID *guid,
                                  uint32_t attributes, UINTN size) {
  if (e.Faults().Empty()) return std::nullopt;
  std::optional<EFI_STATUS> refused = e.Faults().Take(service, VariableName(name));
  if (!refused) return refused;
  std::u16string wide;
  for (size_t i = 0; name != nullptr && i < 512 && name[i] != 0; i++) wide.push_back(static_cast<char16_t>(name[i]));
  const bool get = service == FaultService::GetVariable;
  e.Variables().NoteRefused(get ? VariableStore::Op::Get : VariableStore::Op::Set, std::move(wide), size, *refused);
  const TraceKind kind = get                            ? TraceKind::VariableGet
                         : size == 0 || attributes == 0 ? TraceKind::VariableDelete
                                                        : TraceKind::VariableSet;
  NoteVariable(kind, name, guid, get ? 0 : attributes, size, *refused, true);
  return refused;
}

EFI_STATUS EFIAPI GetVariable(CONST CHAR16 *name, CONST EFI_GUID *guid, UINT32 *attributes, UINTN *dataSize,
                              VOID *data) {
  return HostService("GetVariable", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    Emulator &e = CurrentEmulator();
    if (auto refused = Refused(e, FaultService::GetVariable, name, guid, 0, dataSize != nullptr ? *dataSize : 0))
      return *refused;
    const EFI_STATUS status = e.Variables().Get(name, guid, attributes, dataSize, data);
    // The size the store answered: the data's on success, the size needed when the buffer is small.
    NoteVariable(TraceKind::VariableGet, name, guid, attributes != nullptr && !EFI_ERROR(status) ? *attributes : 0,
                 dataSize != nullptr ? *dataSize : 0, status);
    return status;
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
    if (auto refused = Refused(e, FaultService::SetVariable, name, guid, attributes, dataSize)) return *refused;
    const EFI_STATUS status = e.Variables().Set(name, guid, attributes, dataSize, data);
    const bool remove = dataSize == 0 || attributes == 0;
    NoteVariable(remove ? TraceKind::VariableDelete : TraceKind::VariableSet, name, guid, attributes, dataSize, status);
    return status;
  });
}

}  // namespace

void FillRuntimeServices(EFI_RUNTIME_SERVICES &t) {
  // Clearing the table first leaves the services not assigned below null.
  t = EFI_RUNTIME_SERVICES{};
  t.Hdr.Signature = 0x56524553544e5552ULL;  // "RUNTSERV"
  // The major version sits in the high 16 bits and the minor in the low ones, so this is
  // 0x00020046, or 2.70.
  t.Hdr.Revision = (2u << 16) | 70u;
  t.Hdr.HeaderSize = sizeof(EFI_TABLE_HEADER);
  t.GetVariable = GetVariable;
  // This member has the generic EFI_PROC type, so the cast hides the signature from the compiler;
  // the two assignments without a cast are type-checked.
  t.GetNextVariableName = reinterpret_cast<EFI_PROC>(GetNextVariableName);
  t.SetVariable = SetVariable;
}

}  // namespace orvik::emu
