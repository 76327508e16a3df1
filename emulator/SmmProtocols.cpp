// The SMM base, SMM access, software-SMI dispatch and sleep dispatch protocols.
#include "emulator/firmware/HostService.h"
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"
#include "emulator/host/HexFormat.h"

namespace orvik::emu {

namespace {

// The answer is the emulator's own SMM state at the moment of the call; self is not used.
EFI_STATUS EFIAPI InSmm(CONST EFI_SMM_BASE2_PROTOCOL *self, BOOLEAN *inSmram) {
  return HostService("InSmm", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    if (inSmram == nullptr) return EFI_INVALID_PARAMETER;
    *inSmram = CurrentEmulator().InSmm() ? TRUE : FALSE;
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI GetSmstLocation(CONST EFI_SMM_BASE2_PROTOCOL *self, EFI_SMM_SYSTEM_TABLE2 **smst) {
  return HostService("GetSmstLocation", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    if (smst == nullptr) return EFI_INVALID_PARAMETER;
    // Outside SMM the system table is withheld and the caller's pointer is left unwritten.
    if (!CurrentEmulator().InSmm()) return EFI_UNSUPPORTED;
    *smst = CurrentEmulator().Smst();
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI GetCapabilities(CONST EFI_SMM_ACCESS2_PROTOCOL *self, UINTN *mapSize, EFI_SMRAM_DESCRIPTOR *map) {
  return HostService("GetCapabilities", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    if (mapSize == nullptr) return EFI_INVALID_PARAMETER;
    // One copy of the list serves both the size and the contents, so the two agree.
    const std::vector<EFI_SMRAM_DESCRIPTOR> ranges = CurrentEmulator().SmramRanges();
    const UINTN need = ranges.size() * sizeof(EFI_SMRAM_DESCRIPTOR);
    // A first call with size 0 learns the size needed: with two ranges it gets back twice the
    // descriptor size and EFI_BUFFER_TOO_SMALL.
    if (*mapSize < need) {
      *mapSize = need;
      return EFI_BUFFER_TOO_SMALL;
    }
    // Tested after the size, so that the size query may pass a null map.
    if (map == nullptr) return EFI_INVALID_PARAMETER;
    for (size_t index = 0; index < ranges.size(); index++) map[index] = ranges[index];
    *mapSize = need;
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI SwRegister(CONST EFI_SMM_SW_DISPATCH2_PROTOCOL *self, EFI_SMM_HANDLER_ENTRY_POINT2 function,
                             EFI_SMM_SW_REGISTER_CONTEXT *context, EFI_HANDLE *handle) {
  return HostService("SwRegister", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    const EFI_STATUS status = CurrentEmulator().Smi().RegisterSoftware(function, context, handle);
    if (CurrentEmulator().Trace() != nullptr) {
      NoteSmiRegistration(context != nullptr ? "software " + HexString(context->SwSmiInputValue, 2) : "software",
                          handle, status);
    }
    return status;
  });
}

EFI_STATUS EFIAPI SxRegister(CONST EFI_SMM_SX_DISPATCH2_PROTOCOL *self, EFI_SMM_HANDLER_ENTRY_POINT2 function,
                             CONST EFI_SMM_SX_REGISTER_CONTEXT *context, EFI_HANDLE *handle) {
  return HostService("SxRegister", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    const EFI_STATUS status = CurrentEmulator().Smi().RegisterSleep(function, context, handle);
    if (CurrentEmulator().Trace() != nullptr) {
      NoteSmiRegistration(context != nullptr ? "sleep S" + std::to_string(unsigned(context->Type)) +
                                                   (context->Phase == SxEntry ? " entry" : " exit")
                                             : "sleep",
                          handle, status);
    }
    return status;
  });
}

EFI_STATUS EFIAPI SwUnRegister(CONST EFI_SMM_SW_DISPATCH2_PROTOCOL *self, EFI_HANDLE handle) {
  return HostService("SwUnRegister", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    const uint64_t number = CurrentEmulator().Smi().LiveHandleNumber(handle);
    const EFI_STATUS status = CurrentEmulator().Smi().Unregister(handle);
    NoteSmiUnregistration(number, status);
    return status;
  });
}

EFI_STATUS EFIAPI SxUnRegister(CONST EFI_SMM_SX_DISPATCH2_PROTOCOL *self, EFI_HANDLE handle) {
  return HostService("SxUnRegister", EFI_STATUS{EFI_DEVICE_ERROR}, [&]() -> EFI_STATUS {
    const uint64_t number = CurrentEmulator().Smi().LiveHandleNumber(handle);
    const EFI_STATUS status = CurrentEmulator().Smi().Unregister(handle);
    NoteSmiUnregistration(number, status);
    return status;
  });
}

}  // namespace

// Sets just these two members and, unlike FillSmmAccess2, does not clear the structure first.
void FillSmmBase2(EFI_SMM_BASE2_PROTOCOL &p) {
  p.InSmm = InSmm;
  p.GetSmstLocation = GetSmstLocation;
}

void FillSmmAccess2(EFI_SMM_ACCESS2_PROTOCOL &p) {
  // Members not assigned below are left null or zero.
  p = EFI_SMM_ACCESS2_PROTOCOL{};
  p.GetCapabilities = GetCapabilities;
  // SMRAM is reported as locked and closed. Both are fixed values set at fill time and do not
  // follow the emulator's state.
  p.LockState = TRUE;
  p.OpenState = FALSE;
}

void FillSwDispatch(EFI_SMM_SW_DISPATCH2_PROTOCOL &p) {
  p.Register = SwRegister;
  p.UnRegister = SwUnRegister;
  // The same constant bounds the check in RegisterSoftware, so the advertised limit and the
  // enforced one cannot drift apart.
  p.MaximumSwiValue = SmiDispatcher::kMaximumSwiValue;
}

void FillSxDispatch(EFI_SMM_SX_DISPATCH2_PROTOCOL &p) {
  p.Register = SxRegister;
  // The member is a plain VOID pointer, so the compiler no longer checks the signature of
  // SxUnRegister; keep it in step with its callers by hand.
  p.UnRegister = reinterpret_cast<VOID *>(SxUnRegister);
}

}  // namespace orvik::emu
