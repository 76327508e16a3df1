#include "FirmwareServices.h"

#include "../base/Guids.h"
#include "../base/MemoryHelpers.h"
#include "../base/ModuleState.h"
#include "HobList.h"

RAS_MODULE_STATE EFI_HANDLE gImageHandle;
RAS_MODULE_STATE EFI_SYSTEM_TABLE *gST;
RAS_MODULE_STATE EFI_BOOT_SERVICES *gBS;
RAS_MODULE_STATE EFI_RUNTIME_SERVICES *gRT;
RAS_MODULE_STATE EFI_SMM_BASE2_PROTOCOL *gSmmBase2;
RAS_MODULE_STATE EFI_SMM_SYSTEM_TABLE2 *gSmst;
RAS_MODULE_STATE VOID *gHobList;
RAS_MODULE_STATE EFI_SMRAM_DESCRIPTOR *mSmramRanges;
RAS_MODULE_STATE UINTN mSmramRangeCount;

VOID *AllocateSmramPool(UINTN Size) {
  VOID *Buffer = nullptr;
  if (gSmst == nullptr || gSmst->SmmAllocatePool == nullptr) {
    return nullptr;
  }
  if (EFI_ERROR(gSmst->SmmAllocatePool(EfiRuntimeServicesData, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

VOID *AllocateZeroSmramPool(UINTN Size) {
  VOID *Buffer = AllocateSmramPool(Size);
  if (Buffer != nullptr) {
    ZeroMem(Buffer, Size);
  }
  return Buffer;
}

VOID FreeSmramPool(VOID *Buffer) {
  if (Buffer != nullptr && gSmst != nullptr) {
    gSmst->SmmFreePool(Buffer);
  }
}

BOOLEAN IsBufferOutsideSmram(EFI_PHYSICAL_ADDRESS Buffer, UINT64 Length) {
  if (mSmramRanges == nullptr || mSmramRangeCount == 0) {
    return FALSE;  // nothing is known about SMRAM: trust nothing
  }
  UINT64 Last = Buffer;
  if (Length != 0) {
    // Last is the final byte itself, not one past it: Buffer 0x1000 with Length 0x1000 gives
    // 0x1FFF, which does not touch a range starting at 0x2000.
    Last = Buffer + (Length - 1);
    if (Last < Buffer) {
      return FALSE;  // wraps past the top of the address space
    }
  }
  for (UINTN Index = 0; Index < mSmramRangeCount; Index++) {
    UINT64 Start = mSmramRanges[Index].CpuStart;
    UINT64 Size = mSmramRanges[Index].PhysicalSize;
    // For an empty range, Size - 1 would wrap and End would no longer mark a last byte.
    if (Size == 0) {
      continue;
    }
    UINT64 End = Start + (Size - 1);
    if (Buffer <= End && Last >= Start) {
      return FALSE;
    }
  }
  return TRUE;
}

static VOID LocateSmst(VOID) {
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiSmmBase2ProtocolGuid, nullptr, (VOID **)&gSmmBase2))) {
    gSmmBase2 = nullptr;
    return;
  }
  // The SMM system table is fetched just when running inside SMM; otherwise gSmst stays null and
  // the pool helpers return null.
  BOOLEAN InSmram = FALSE;
  gSmmBase2->InSmm(gSmmBase2, &InSmram);
  if (InSmram) {
    gSmmBase2->GetSmstLocation(gSmmBase2, &gSmst);
  }
}

[[nodiscard]] static EFI_STATUS FetchSmramRanges(VOID) {
  EFI_SMM_ACCESS2_PROTOCOL *Access = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiSmmAccess2ProtocolGuid, nullptr, (VOID **)&Access)) ||
      Access == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Size = 0;
  EFI_STATUS Status = Access->GetCapabilities(Access, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || Size < sizeof(EFI_SMRAM_DESCRIPTOR)) {
    return EFI_NOT_FOUND;
  }
  EFI_SMRAM_DESCRIPTOR *Ranges = (EFI_SMRAM_DESCRIPTOR *)AllocateZeroSmramPool(Size);
  if (Ranges == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Access->GetCapabilities(Access, &Size, Ranges);
  if (EFI_ERROR(Status)) {
    FreeSmramPool(Ranges);
    return Status;
  }
  mSmramRanges = Ranges;
  mSmramRangeCount = Size / sizeof(EFI_SMRAM_DESCRIPTOR);
  return EFI_SUCCESS;
}

EFI_STATUS BindFirmwareServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  LocateSmst();
  // Without the SMRAM ranges no outside buffer could be checked: the driver does not start.
  EFI_STATUS Status = FetchSmramRanges();
  gRT = SystemTable->RuntimeServices;
  gHobList = nullptr;
  // A missing HOB list leaves gHobList null, which capturing the topology refuses later.
  (VOID) LocateHobList(SystemTable, &gHobList);
  return Status;
}

VOID UnbindFirmwareServices(VOID) {
  FreeSmramPool(mSmramRanges);
  mSmramRanges = nullptr;
  mSmramRangeCount = 0;
}
