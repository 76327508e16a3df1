#include "RegisterMailboxSwSmi.h"

#include "../base/Guids.h"
#include "../base/ModuleState.h"
#include "../platform/FirmwareServices.h"
#include "ChannelSampling.h"
#include "CommandBlock.h"
#include "CounterAccumulator.h"
#include "MailboxDispatch.h"
#include "SharedAreaAccess.h"

RAS_MODULE_STATE static EFI_EVENT mSharedAreaEvent;
// Filled by RegisterProtocolNotify; the callback passes it to LocateProtocol to find the newly
// installed interface.
RAS_MODULE_STATE static VOID *mSharedAreaRegistration;

EFI_STATUS EFIAPI MailboxSwSmiHandler(EFI_HANDLE DispatchHandle, CONST VOID *Context,
                                      VOID *CommBuffer, UINTN *CommBufferSize) {
  return MailboxDispatch();
}

typedef struct {
  EFI_SMM_SW_REGISTER_CONTEXT *Context;
  EFI_HANDLE Handle;
} SW_SMI_REGISTRATION;

[[nodiscard]] static EFI_STATUS RegisterSwSmi(EFI_SMM_SW_DISPATCH2_PROTOCOL *Dispatch,
                                              EFI_SMM_HANDLER_ENTRY_POINT2 Handler, UINTN Value,
                                              SW_SMI_REGISTRATION *Registration) {
  Registration->Context = nullptr;
  Registration->Handle = nullptr;
  EFI_SMM_SW_REGISTER_CONTEXT *Context =
      (EFI_SMM_SW_REGISTER_CONTEXT *)AllocateZeroSmramPool(sizeof(EFI_SMM_SW_REGISTER_CONTEXT));
  if (Context == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Context->SwSmiInputValue = Value;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Dispatch->Register(Dispatch, Handler, Context, &Handle);
  if (EFI_ERROR(Status)) {
    FreeSmramPool(Context);
    return Status;
  }
  Registration->Context = Context;
  Registration->Handle = Handle;
  return EFI_SUCCESS;
}

// A failed registration fails the image, which is then unloaded: no handler of it may stay.
static VOID UnregisterSwSmis(EFI_SMM_SW_DISPATCH2_PROTOCOL *Dispatch,
                             SW_SMI_REGISTRATION *Registrations, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    // A null context marks a registration that never succeeded, so there is nothing to undo.
    if (Registrations[Index].Context == nullptr) {
      continue;
    }
    if (Dispatch->UnRegister == nullptr ||
        EFI_ERROR(Dispatch->UnRegister(Dispatch, Registrations[Index].Handle))) {
      continue;  // still registered: its context must stay
    }
    FreeSmramPool(Registrations[Index].Context);
  }
}

// Takes the first shared area found; sampling runs once, right after.
static BOOLEAN AdoptSharedArea(VOID *Registration) {
  VOID *Interface = nullptr;
  // An area already adopted is kept, so later notifications neither replace it nor sample again.
  if (mSharedArea != nullptr ||
      EFI_ERROR(gBS->LocateProtocol(&gRasSharedAreaProtocolGuid, Registration, &Interface)) ||
      Interface == nullptr) {
    return FALSE;
  }
  // Must be set before sampling starts, because SampleChannelCounters returns at once while it is
  // null.
  mSharedArea = (RAS_SHARED_AREA *)Interface;
  StartChannelSampling();
  return TRUE;
}

static VOID EFIAPI OnSharedAreaInstalled(EFI_EVENT Event, VOID *Context) {
  AdoptSharedArea(mSharedAreaRegistration);
}

static VOID WatchForSharedArea(VOID) {
  // Failure here is not reported: the handlers stay registered, but no later installation is
  // noticed.
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnSharedAreaInstalled, nullptr,
                                 &mSharedAreaEvent))) {
    return;
  }
  gBS->RegisterProtocolNotify(&gRasSharedAreaProtocolGuid, mSharedAreaEvent,
                              &mSharedAreaRegistration);
}

EFI_STATUS RegisterMailboxSwSmi(CONST RAS_SERVICE_TABLE *Services) {
  if (gSmst == nullptr || gBS == nullptr) {
    return EFI_NOT_READY;
  }
  EFI_SMM_SW_DISPATCH2_PROTOCOL *Dispatch = nullptr;
  EFI_STATUS Status =
      gSmst->SmmLocateProtocol(&gEfiSmmSwDispatch2ProtocolGuid, nullptr, (VOID **)&Dispatch);
  if (EFI_ERROR(Status) || Dispatch == nullptr) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  SW_SMI_REGISTRATION Registrations[3];
  // All three are attempted before any status is checked, so every element of Registrations is
  // initialised when UnregisterSwSmis walks the array. Initialisers run in order, which makes the
  // loop below return the earliest failure.
  EFI_STATUS Registered[3] = {
      RegisterSwSmi(Dispatch, MailboxSwSmiHandler, MAILBOX_SW_SMI_REQUEST, &Registrations[0]),
      RegisterSwSmi(Dispatch, MailboxSwSmiHandler, MAILBOX_SW_SMI_REQUEST_ALT, &Registrations[1]),
      RegisterSwSmi(Dispatch, CommandBlockSwSmiHandler, MAILBOX_SW_SMI_COMMAND_BLOCK,
                    &Registrations[2]),
  };
  for (UINTN Index = 0; Index < 3; Index++) {
    if (EFI_ERROR(Registered[Index])) {
      UnregisterSwSmis(Dispatch, Registrations, 3);
      return Registered[Index];
    }
  }
  MailboxUseServiceTable(Services);
  // A null registration looks for an area that is already installed.
  if (!AdoptSharedArea(nullptr)) {
    WatchForSharedArea();
  }
  return EFI_SUCCESS;
}
