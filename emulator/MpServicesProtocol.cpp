// Boot-time MP services: processor count and blocking StartupThisAP.
#include "emulator/HostService.h"
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"

namespace orvik::emu {

namespace {

EFI_STATUS EFIAPI GetNumberOfProcessors(EFI_MP_SERVICES_PROTOCOL *This, UINTN *Count, UINTN *Enabled) {
  return HostService("GetNumberOfProcessors", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    if (Count == nullptr || Enabled == nullptr) return EFI_INVALID_PARAMETER;
    *Count = CurrentEmulator().Cpus().Count();
    *Enabled = *Count;
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI StartupThisAP(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure, UINTN Cpu,
                                EFI_EVENT WaitEvent, UINTN Timeout, VOID *Argument, BOOLEAN *Finished) {
  return HostService("StartupThisAP", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    EFI_STATUS status = CurrentEmulator().Cpus().StartupThisAp(Processors::Path::MpServices, Procedure, Cpu, Argument);
    if (Finished != nullptr) *Finished = EFI_ERROR(status) ? FALSE : TRUE;
    if (!EFI_ERROR(status) && WaitEvent != nullptr) CurrentEmulator().SignalEvent(WaitEvent);
    return status;
  });
}

}  // namespace

void FillMpServices(EFI_MP_SERVICES_PROTOCOL &P) {
  P = EFI_MP_SERVICES_PROTOCOL{};
  P.GetNumberOfProcessors = GetNumberOfProcessors;
  P.StartupThisAP = StartupThisAP;
}

}  // namespace orvik::emu
