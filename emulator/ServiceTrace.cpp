// Trace notes of the firmware tables' services that more than one table offers.
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"
#include "emulator/host/GuidCompare.h"

namespace orvik::emu {

void NoteProtocolLookup(const EFI_GUID *protocol, EFI_STATUS status, bool smm, bool fault) {
  Emulator &e = CurrentEmulator();
  if (e.Trace() == nullptr) return;
  TraceEvent event;
  event.kind = TraceKind::ProtocolLookup;
  if (protocol != nullptr) event.name = GuidToString(*protocol);
  event.smm = smm;
  event.status = status;
  event.fault = fault;
  e.NoteAccess(std::move(event));
}

void NoteSmiRegistration(const std::string &kind, const EFI_HANDLE *handle, EFI_STATUS status) {
  Emulator &e = CurrentEmulator();
  if (e.Trace() == nullptr) return;
  TraceEvent event;
  event.kind = TraceKind::SmiRegister;
  event.name = kind;
  if (handle != nullptr && !EFI_ERROR(status)) event.handle = SmiDispatcher::HandleNumber(*handle);
  event.status = status;
  e.NoteAccess(std::move(event));
}

void NoteSmiUnregistration(uint64_t number, EFI_STATUS status) {
  Emulator &e = CurrentEmulator();
  if (e.Trace() == nullptr) return;
  TraceEvent event;
  event.kind = TraceKind::SmiUnregister;
  event.handle = number;
  event.status = status;
  e.NoteAccess(std::move(event));
}

}  // namespace orvik::emu
