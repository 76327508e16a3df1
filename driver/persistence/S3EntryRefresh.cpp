#include "S3EntryRefresh.h"

#include "../base/Guids.h"
#include "../base/MemoryHelpers.h"
#include "../base/ModuleState.h"
#include "../platform/FirmwareServices.h"
#include "DecompressProtocol.h"
#include "MemoryConfigRefresh.h"
#include "MemoryConfigVariables.h"
#include "SavedMemConfig.h"
#include "SmmRuntimeServices.h"

RAS_MODULE_STATE static EFI_SMM_SX_REGISTER_CONTEXT *mS3EntryContext;
RAS_MODULE_STATE static EFI_HANDLE mS3EntryDispatchHandle;

static VOID RegisterS3EntryHandler(VOID) {
  EFI_SMM_SX_REGISTER_CONTEXT *Context =
      (EFI_SMM_SX_REGISTER_CONTEXT *)AllocateZeroSmramPool(sizeof(EFI_SMM_SX_REGISTER_CONTEXT));
  if (Context == nullptr) {
    return;
  }
  EFI_SMM_SX_DISPATCH2_PROTOCOL *SxDispatch = nullptr;
  EFI_STATUS Status =
      gSmst->SmmLocateProtocol(&gEfiSmmSxDispatch2ProtocolGuid, nullptr, (VOID **)&SxDispatch);
  if (EFI_ERROR(Status) || SxDispatch == nullptr) {
    FreeSmramPool(Context);
    return;
  }
  Context->Type = SxS3;
  Context->Phase = SxEntry;
  SxDispatch->Register(SxDispatch, UpdateMemoryConfigOnS3Entry, Context, &mS3EntryDispatchHandle);
  mS3EntryContext = Context;
}

VOID RegisterS3EntryRefresh(VOID) {
  if (gSmst == nullptr) {
    return;
  }
  RegisterS3EntryHandler();
  // It does not decide the driver's start: without it no one else decompresses through the
  // driver, and nothing of the driver's own needs it.
  (VOID) InstallDecompressProtocol();  // needs neither the context nor the sleep dispatch
}

// The stored CRC must hold before anything is changed: a block that decoded to something
// else would otherwise be written back under a fresh, valid CRC.
static BOOLEAN IsSavedMemConfigIntact(SAVED_MEM_CONFIG *Block) {
  UINT16 Stored = ReadUnaligned16(&Block->Bytes[SAVED_MEM_CONFIG_CRC]);
  UINT16 Computed = ComputeSavedMemConfigCrc(Block);
  WriteUnaligned16(&Block->Bytes[SAVED_MEM_CONFIG_CRC], Stored);
  return Stored == Computed ? TRUE : FALSE;
}

EFI_STATUS EFIAPI UpdateMemoryConfigOnS3Entry(EFI_HANDLE DispatchHandle, CONST VOID *Context,
                                              VOID *CommBuffer, UINTN *CommBufferSize) {
  // Looked up on every entry until found, so a late table is still picked up.
  if (EFI_ERROR(LocateSmmRuntimeServices())) {
    return EFI_SUCCESS;
  }
  SAVED_MEM_CONFIG *Block = (SAVED_MEM_CONFIG *)AllocateZeroSmramPool(sizeof(SAVED_MEM_CONFIG));
  if (Block == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = AccessMemoryConfigVariables(TRUE, sizeof(SAVED_MEM_CONFIG), Block->Bytes);
  if (EFI_ERROR(Status) || !IsSavedMemConfigIntact(Block)) {
    FreeSmramPool(Block);
    return EFI_SUCCESS;
  }
  RefreshSavedMemConfig(Block);
  UINT16 Crc = ComputeSavedMemConfigCrc(Block);
  WriteUnaligned16(&Block->Bytes[SAVED_MEM_CONFIG_CRC], Crc);
  // A failed write leaves each chunk variable its old or its whole new content, and the
  // sleep transition goes on either way: there is no one to tell.
  (VOID) AccessMemoryConfigVariables(FALSE, sizeof(SAVED_MEM_CONFIG), Block->Bytes);
  FreeSmramPool(Block);
  return EFI_SUCCESS;
}
