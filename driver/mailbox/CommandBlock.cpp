#include "CommandBlock.h"

#include "../base/MemoryHelpers.h"
#include "MailboxDispatch.h"
#include "MailboxNotification.h"

static UINT8 RequestCode(CONST MAILBOX_SMI_CONTEXT *Mailbox) {
  return MailboxResultCode(Mailbox->RequestCopy.Status);
}

static VOID ClearRequestCode(MAILBOX_SMI_CONTEXT *Mailbox) {
  Mailbox->RequestCopy.Status =
      MailboxWithResultCode(Mailbox->RequestCopy.Status, MAILBOX_RESULT_NONE);
}

// An engine-channel code moves from the request into the block's result.
static VOID TakeEngineChannelCode(MAILBOX_COMMAND_BLOCK *Block, MAILBOX_SMI_CONTEXT *Mailbox) {
  // Moving the code also clears it from the request, so the handler does not raise the error flag
  // for it; the caller sees it only in Result.
  if (RequestCode(Mailbox) == MAILBOX_RESULT_ENGINE_CHANNEL) {
    Block->Result = MAILBOX_BLOCK_RESULT_ENGINE_CHANNEL;
    ClearRequestCode(Mailbox);
  }
}

// Each function fills the request as a caller of the mailbox would, then runs it.
// The block takes each command's answer from the request and area copies the dispatch filled
// in; its status says nothing the copies do not.
static VOID RunFunction(MAILBOX_COMMAND_BLOCK *Block, MAILBOX_SMI_CONTEXT *Mailbox) {
  MAILBOX_REQUEST *Request = &Mailbox->RequestCopy;
  Request->EntryIndex = Block->EntryIndex;
  Mailbox->Changed |= MAILBOX_CHANGED_REQUEST_COMMAND;
  switch (Block->Function) {
    case MAILBOX_BLOCK_FUNCTION_GET_STATE:
      Request->Command = MAILBOX_COMMAND_GET_STATE;
      (VOID) DispatchMailboxRequest(Mailbox);
      Block->Value = Request->Value;
      TakeEngineChannelCode(Block, Mailbox);
      return;
    case MAILBOX_BLOCK_FUNCTION_SET_STATE:
      Request->Command = MAILBOX_COMMAND_SET_STATE;
      Request->Value = (UINT8)Block->Value;
      (VOID) DispatchMailboxRequest(Mailbox);
      return;
    case MAILBOX_BLOCK_FUNCTION_COUNTER:
      Request->Command = MAILBOX_COMMAND_COUNTER;
      Request->Value = (UINT8)Block->Value;
      (VOID) DispatchMailboxRequest(Mailbox);
      Block->CounterValue = Mailbox->AreaCopy.CounterResult;
      TakeEngineChannelCode(Block, Mailbox);
      return;
    case MAILBOX_BLOCK_FUNCTION_RATE:
      Request->Command = MAILBOX_COMMAND_RATE;
      Request->Value = (UINT8)Block->Value;
      (VOID) DispatchMailboxRequest(Mailbox);
      Block->RateValue = Mailbox->AreaCopy.RateResult;
      if (Block->RateValue == MAILBOX_ALL_ONES) {
        Block->Result = MAILBOX_BLOCK_RESULT_NO_RATE;
        Block->Flags |= MAILBOX_FLAG_ERROR;
      } else {
        TakeEngineChannelCode(Block, Mailbox);
      }
      // Any other code (an entry out of range) stays, so the block reports the error.
      return;
    default:
      Block->Result = MAILBOX_BLOCK_RESULT_BAD_FUNCTION;
      Block->Flags |= MAILBOX_FLAG_ERROR;
      return;
  }
}

// Writes back only the output fields; the caller's signature, function and entry index stay
// untouched.
static VOID CommitBlock(MAILBOX_COMMAND_BLOCK *Target, CONST MAILBOX_COMMAND_BLOCK *Block) {
  Target->Flags = Block->Flags;
  Target->Result = Block->Result;
  Target->Value = Block->Value;
  Target->CounterValue = Block->CounterValue;
  Target->RateValue = Block->RateValue;
}

EFI_STATUS EFIAPI CommandBlockSwSmiHandler(EFI_HANDLE DispatchHandle, CONST VOID *Context,
                                           VOID *CommBuffer, UINTN *CommBufferSize) {
  MAILBOX_SMI_CONTEXT Mailbox;
  EFI_STATUS Status = CaptureSharedArea(&Mailbox);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 Address = 0;
  // The address comes from the shared area, so the whole block must lie outside SMRAM before
  // anything is read from or written to it.
  if (!LocateOutsideSmram(Mailbox.AreaCopy.CommandBlock, 0, sizeof(MAILBOX_COMMAND_BLOCK),
                          &Address)) {
    return EFI_ACCESS_DENIED;
  }
  MAILBOX_COMMAND_BLOCK *Target = (MAILBOX_COMMAND_BLOCK *)(UINTN)Address;
  MAILBOX_COMMAND_BLOCK Block;
  // From here on decisions use this copy, so a change to the caller's memory during the SMI cannot
  // alter them.
  CopyMem(&Block, Target, sizeof(Block));

  Block.Flags = 0;
  // Only the low byte is compared, since the same field also carries the notify option tested
  // below.
  if ((UINT8)Block.Signature != MAILBOX_BLOCK_SIGNATURE) {
    Block.Flags = MAILBOX_FLAG_HANDLED | MAILBOX_FLAG_ERROR;
    Block.Result = MAILBOX_BLOCK_RESULT_BAD_SIGNATURE;
    CommitBlock(Target, &Block);
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(CaptureRequest(&Mailbox))) {
    return EFI_ACCESS_DENIED;
  }
  Block.Flags = MAILBOX_FLAG_HANDLED;
  Block.Result = MAILBOX_BLOCK_RESULT_SUCCESS;
  RunFunction(&Block, &Mailbox);
  // A code still in the request was not moved into Result. An engine-channel code from a state
  // read has been moved and gives no error flag, while an entry out of range does.
  if (RequestCode(&Mailbox) != MAILBOX_RESULT_NONE) {
    Block.Flags |= MAILBOX_FLAG_ERROR;
  }
  CommitMailboxContext(&Mailbox);
  // The notification is raised before the block is written because its outcome is one of the
  // flags. A failed one only leaves MAILBOX_FLAG_NOTIFIED clear.
  if ((Block.Signature & MAILBOX_BLOCK_NOTIFY) && !EFI_ERROR(RaiseMailboxNotification())) {
    Block.Flags |= MAILBOX_FLAG_NOTIFIED;
  }
  CommitBlock(Target, &Block);
  return EFI_SUCCESS;
}
