/*
 * Moves mailbox data between memory outside SMRAM and private copies. CaptureSharedArea comes
 * first, as it clears the context and supplies the addresses of the request and the descriptor
 * table; CaptureRequest and the record readers follow. Each address passes LocateOutsideSmram
 * before it is used. CommitMailboxContext finally writes back single fields through the pointers
 * saved at capture.
 */
#include "SharedAreaAccess.h"

#include "../base/MemoryHelpers.h"
#include "../base/ModuleState.h"
#include "../platform/FirmwareServices.h"

RAS_MODULE_STATE RAS_SHARED_AREA *mSharedArea;

BOOLEAN LocateOutsideSmram(UINT64 Base, UINT64 Offset, UINT64 Length, UINT64 *Address) {
  // Refuses null and a sum that wraps: base 0xFFFFFFFFFFFFFFF0 plus 0x20 gives 0x10, which is
  // below the base.
  if (Base == 0 || Base + Offset < Base) {
    return FALSE;
  }
  if (!IsBufferOutsideSmram(Base + Offset, Length)) {
    return FALSE;
  }
  *Address = Base + Offset;
  return TRUE;
}

EFI_STATUS CaptureSharedArea(MAILBOX_SMI_CONTEXT *Context) {
  // Leaves the pointers null and Changed at 0, so committing after a failed capture writes
  // nothing.
  ZeroMem(Context, sizeof(*Context));
  if (mSharedArea == nullptr) {
    return EFI_NOT_READY;
  }
  UINT64 Address = 0;
  if (!LocateOutsideSmram((UINT64)(UINTN)mSharedArea, 0, sizeof(RAS_SHARED_AREA), &Address)) {
    return EFI_ACCESS_DENIED;
  }
  Context->Area = (RAS_SHARED_AREA *)(UINTN)Address;
  CopyMem(&Context->AreaCopy, Context->Area, sizeof(RAS_SHARED_AREA));
  return EFI_SUCCESS;
}

EFI_STATUS CaptureRequest(MAILBOX_SMI_CONTEXT *Context) {
  UINT64 Address = 0;
  // Uses the address in the copy, so the pointer checked is the pointer used.
  if (!LocateOutsideSmram(Context->AreaCopy.Request, 0, sizeof(MAILBOX_REQUEST), &Address)) {
    return EFI_ACCESS_DENIED;
  }
  Context->Request = (MAILBOX_REQUEST *)(UINTN)Address;
  CopyMem(&Context->RequestCopy, Context->Request, sizeof(MAILBOX_REQUEST));
  return EFI_SUCCESS;
}

// Checks just the one record, not the whole table, and leaves Record unwritten on failure.
static BOOLEAN CaptureTableRecord(CONST RAS_SHARED_AREA *AreaCopy, UINT64 Offset, UINT64 Length,
                                  UINT8 *Record) {
  UINT64 Address = 0;
  if (!LocateOutsideSmram(AreaCopy->DescriptorTable, Offset, Length, &Address)) {
    return FALSE;
  }
  CopyMem(Record, (CONST VOID *)(UINTN)Address, Length);
  return TRUE;
}

BOOLEAN CaptureDescriptor(CONST RAS_SHARED_AREA *AreaCopy, UINT16 Index,
                          UINT8 Record[MAILBOX_DESCRIPTOR_SIZE]) {
  // The index may come straight from the shared area, so it is bounded before the offset is
  // computed.
  if (Index >= MAILBOX_MAX_ENTRIES) {
    return FALSE;
  }
  return CaptureTableRecord(AreaCopy, MAILBOX_DESCRIPTOR_OFFSET + MAILBOX_DESCRIPTOR_SIZE * Index,
                            MAILBOX_DESCRIPTOR_SIZE, Record);
}

BOOLEAN CaptureRateRecord(CONST RAS_SHARED_AREA *AreaCopy, UINT16 Entry,
                          UINT8 Record[MAILBOX_RATE_RECORD_SIZE]) {
  if (Entry >= MAILBOX_MAX_ENTRIES) {
    return FALSE;
  }
  // Entry 35 starts at 3520 and ends at 3576, the table size.
  return CaptureTableRecord(AreaCopy, MAILBOX_RATE_RECORD_OFFSET + MAILBOX_RATE_RECORD_SIZE * Entry,
                            MAILBOX_RATE_RECORD_SIZE, Record);
}

// Writes only fields marked in Changed, so values that outside code updated meanwhile in other
// fields are not overwritten with old copies.
VOID CommitMailboxContext(CONST MAILBOX_SMI_CONTEXT *Context) {
  CONST RAS_SHARED_AREA *Copy = &Context->AreaCopy;
  RAS_SHARED_AREA *Area = Context->Area;
  UINT16 Entry = Context->RequestCopy.EntryIndex;
  if (Context->Request != nullptr) {
    if (Context->Changed & MAILBOX_CHANGED_REQUEST_COMMAND) {
      Context->Request->Command = Context->RequestCopy.Command;
      Context->Request->EntryIndex = Entry;
    }
    if (Context->Changed & MAILBOX_CHANGED_REQUEST) {
      Context->Request->Status = Context->RequestCopy.Status;
      Context->Request->Value = Context->RequestCopy.Value;
    }
  }
  if (Area == nullptr) {
    return;
  }
  // RequestCopy may hold an index that was refused, so it is checked again before it selects an
  // array element.
  if ((Context->Changed & MAILBOX_CHANGED_ENTRY_STATE) && Entry < MAILBOX_MAX_ENTRIES) {
    Area->EntryState[Entry] = Copy->EntryState[Entry];
  }
  if (Context->Changed & MAILBOX_CHANGED_COUNTER_LOCATION) {
    Area->LastLocation = Copy->LastLocation;
    Area->LastEntry = Copy->LastEntry;
  }
  if (Context->Changed & MAILBOX_CHANGED_COUNTER_RESULT) {
    Area->CounterResult = Copy->CounterResult;
  }
  if (Context->Changed & MAILBOX_CHANGED_RATE_RESULT) {
    Area->RateResult = Copy->RateResult;
  }
}
