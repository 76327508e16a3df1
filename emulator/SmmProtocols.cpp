// The SMM base, SMM access, software-SMI dispatch and sleep dispatch protocols.
#include "emulator/HostService.h"
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"

namespace orvik::emu {

namespace {

EFI_STATUS EFIAPI InSmm(CONST EFI_SMM_BASE2_PROTOCOL *This, BOOLEAN *InSmram) {
  return HostService("InSmm", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    if (InSmram == nullptr) return EFI_INVALID_PARAMETER;
    *InSmram = CurrentEmulator().InSmm() ? TRUE : FALSE;
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI GetSmstLocation(CONST EFI_SMM_BASE2_PROTOCOL *This, EFI_SMM_SYSTEM_TABLE2 **Smst) {
  return HostService("GetSmstLocation", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    if (Smst == nullptr) return EFI_INVALID_PARAMETER;
    if (!CurrentEmulator().InSmm()) return EFI_UNSUPPORTED;
    *Smst = CurrentEmulator().Smst();
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI GetCapabilities(CONST EFI_SMM_ACCESS2_PROTOCOL *This, UINTN *MapSize, EFI_SMRAM_DESCRIPTOR *Map) {
  return HostService("GetCapabilities", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    if (MapSize == nullptr) return EFI_INVALID_PARAMETER;
    const std::vector<EFI_SMRAM_DESCRIPTOR> Ranges = CurrentEmulator().SmramRanges();
    const UINTN Need = Ranges.size() * sizeof(EFI_SMRAM_DESCRIPTOR);
    if (*MapSize < Need) {
      *MapSize = Need;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Map == nullptr) return EFI_INVALID_PARAMETER;
    for (size_t Index = 0; Index < Ranges.size(); Index++) Map[Index] = Ranges[Index];
    *MapSize = Need;
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI SwRegister(CONST EFI_SMM_SW_DISPATCH2_PROTOCOL *This, EFI_SMM_HANDLER_ENTRY_POINT2 Function,
                             EFI_SMM_SW_REGISTER_CONTEXT *Context, EFI_HANDLE *Handle) {
  return HostService("SwRegister", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().Smi().RegisterSoftware(Function, Context, Handle); });
}

EFI_STATUS EFIAPI SxRegister(CONST EFI_SMM_SX_DISPATCH2_PROTOCOL *This, EFI_SMM_HANDLER_ENTRY_POINT2 Function,
                             CONST EFI_SMM_SX_REGISTER_CONTEXT *Context, EFI_HANDLE *Handle) {
  return HostService("SxRegister", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().Smi().RegisterSleep(Function, Context, Handle); });
}

EFI_STATUS EFIAPI SwUnRegister(CONST EFI_SMM_SW_DISPATCH2_PROTOCOL *This, EFI_HANDLE Handle) {
  return HostService("SwUnRegister", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().Smi().Unregister(Handle); });
}

EFI_STATUS EFIAPI SxUnRegister(CONST EFI_SMM_SX_DISPATCH2_PROTOCOL *This, EFI_HANDLE Handle) {
  return HostService("SxUnRegister", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS { return CurrentEmulator().Smi().Unregister(Handle); });
}

}  // namespace

void FillSmmBase2(EFI_SMM_BASE2_PROTOCOL &P) {
  P.InSmm = InSmm;
  P.GetSmstLocation = GetSmstLocation;
}

void FillSmmAccess2(EFI_SMM_ACCESS2_PROTOCOL &P) {
  P = EFI_SMM_ACCESS2_PROTOCOL{};
  P.GetCapabilities = GetCapabilities;
  P.LockState = TRUE;
  P.OpenState = FALSE;
}

void FillSwDispatch(EFI_SMM_SW_DISPATCH2_PROTOCOL &P) {
  P.Register = SwRegister;
  P.UnRegister = SwUnRegister;
  P.MaximumSwiValue = SmiDispatcher::kMaximumSwiValue;
}

void FillSxDispatch(EFI_SMM_SX_DISPATCH2_PROTOCOL &P) {
  P.Register = SxRegister;
  P.UnRegister = reinterpret_cast<VOID *>(SxUnRegister);
}

}  // namespace orvik::emu
