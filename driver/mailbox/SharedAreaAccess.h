// The safe form of every mailbox SMI: the shared area, the request, the command block and the
// descriptor table are written by code outside SMM, so each is checked to lie wholly outside
// SMRAM and copied into SMRAM once; the handlers work on the copies and write back only the
// fields they answer with.
#pragma once
#include "../base/Base.h"
#include "SharedArea.h"

// The shared area located at start-up (or by the installation notification); null until then.
extern RAS_SHARED_AREA *mSharedArea;

// Fields of the copies that the handler changed and that the commit writes back.
#define MAILBOX_CHANGED_REQUEST 0x01u          // Status and Value
#define MAILBOX_CHANGED_REQUEST_COMMAND 0x02u  // Command and EntryIndex (command block path)
#define MAILBOX_CHANGED_ENTRY_STATE 0x04u      // EntryState[EntryIndex]
#define MAILBOX_CHANGED_COUNTER_RESULT 0x08u
#define MAILBOX_CHANGED_COUNTER_LOCATION 0x10u  // LastLocation and LastEntry
#define MAILBOX_CHANGED_RATE_RESULT 0x20u

typedef struct {
  RAS_SHARED_AREA *Area;  // outside SMRAM, checked
  RAS_SHARED_AREA AreaCopy;
  MAILBOX_REQUEST *Request;  // outside SMRAM, checked
  MAILBOX_REQUEST RequestCopy;
  UINT32 Changed;
} MAILBOX_SMI_CONTEXT;

// Address of Base + Offset when the Length bytes there neither wrap the address space nor
// touch SMRAM; FALSE (and no address) otherwise. A null Base is refused.
BOOLEAN LocateOutsideSmram(UINT64 Base, UINT64 Offset, UINT64 Length, UINT64 *Address);

// Checks and copies the shared area: EFI_NOT_READY before it is known, EFI_ACCESS_DENIED when
// it is not wholly outside SMRAM.
[[nodiscard]] EFI_STATUS CaptureSharedArea(MAILBOX_SMI_CONTEXT *Context);
// Checks and copies the request the captured area points to (EFI_ACCESS_DENIED on refusal).
[[nodiscard]] EFI_STATUS CaptureRequest(MAILBOX_SMI_CONTEXT *Context);
// Copies descriptor Index of the captured area's table: FALSE for an index above 35 or a
// record that is not wholly outside SMRAM.
BOOLEAN CaptureDescriptor(CONST RAS_SHARED_AREA *AreaCopy, UINT16 Index,
                          UINT8 Record[MAILBOX_DESCRIPTOR_SIZE]);
// Copies the rate record of Entry (same refusal rules).
BOOLEAN CaptureRateRecord(CONST RAS_SHARED_AREA *AreaCopy, UINT16 Entry,
                          UINT8 Record[MAILBOX_RATE_RECORD_SIZE]);
// Writes the changed fields of the copies back to the area and the request.
VOID CommitMailboxContext(CONST MAILBOX_SMI_CONTEXT *Context);
