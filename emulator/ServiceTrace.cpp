// Trace notes and services that more than one firmware table offers.
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"
#include "emulator/host/GuidCompare.h"
#include "emulator/host/ProtocolName.h"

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

EFI_STATUS LocateProtocolIn(bool smm, const EFI_GUID *protocol, VOID *registration, VOID **interface) {
  Emulator &e = CurrentEmulator();
  if (protocol != nullptr && !e.Faults().Empty()) {
    const FaultService service = smm ? FaultService::SmmLocateProtocol : FaultService::LocateProtocol;
    if (auto refused = e.Faults().Take(service, ProtocolName(*protocol))) {
      if (interface != nullptr) *interface = nullptr;
      NoteProtocolLookup(protocol, *refused, smm, true);
      return *refused;
    }
  }
  ProtocolDatabase &database = smm ? e.SmmProtocols() : e.BootProtocols();
  const EFI_STATUS status = database.Locate(protocol, registration, interface);
  NoteProtocolLookup(protocol, status, smm);
  return status;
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
