// Boot-time MP services: processor count and blocking StartupThisAP.
#include "emulator/firmware/HostService.h"
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"

namespace orvik::emu {

namespace {

EFI_STATUS EFIAPI GetNumberOfProcessors(EFI_MP_SERVICES_PROTOCOL *self, UINTN *count, UINTN *enabled) {
  return HostService("GetNumberOfProcessors", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    // Both pointers are checked before either is written, so a refused call leaves the caller's
    // values alone.
    if (count == nullptr || enabled == nullptr) return EFI_INVALID_PARAMETER;
    *count = CurrentEmulator().Cpus().Count();
    *enabled = *count;
    return EFI_SUCCESS;
  });
}

// The procedure has already returned when StartupThisAp does, so the timeout is never consulted
// and a caller passing an event is still blocked until the work is done.
EFI_STATUS EFIAPI StartupThisAP(EFI_MP_SERVICES_PROTOCOL *self, EFI_AP_PROCEDURE procedure, UINTN cpu,
                                EFI_EVENT waitEvent, UINTN timeout, VOID *argument, BOOLEAN *finished) {
  return HostService("StartupThisAP", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    EFI_STATUS status = CurrentEmulator().Cpus().StartupThisAp(Processors::Path::MpServices, procedure, cpu, argument);
    if (finished != nullptr) *finished = EFI_ERROR(status) ? FALSE : TRUE;
    // A refused start leaves the event unsignalled; the caller learns of it from the status and
    // from finished being FALSE.
    if (!EFI_ERROR(status) && waitEvent != nullptr) CurrentEmulator().SignalEvent(waitEvent);
    return status;
  });
}

}  // namespace

void FillMpServices(EFI_MP_SERVICES_PROTOCOL &p) {
  // Clearing the whole table first leaves the services not assigned below null.
  p = EFI_MP_SERVICES_PROTOCOL{};
  p.GetNumberOfProcessors = GetNumberOfProcessors;
  p.StartupThisAP = StartupThisAP;
}

}  // namespace orvik::emu
