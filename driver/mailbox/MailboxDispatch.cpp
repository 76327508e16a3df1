#include "MailboxDispatch.h"

#include "../base/MemoryHelpers.h"
#include "../base/ModuleState.h"
#include "../platform/RasRegisters.h"
#include "../platform/RasServiceTable.h"
#include "../topology/CsrRouting.h"
#include "../topology/HostInfo.h"
#include "../topology/TopologyMap.h"
#include "ChannelSampling.h"
#include "CounterAccumulator.h"

// Ends a request: stores the code and clears bit 0, keeping the caller's bits. Status 0x03 with
// code 6 becomes 0x33, then 0x32.
static VOID Finish(MAILBOX_REQUEST *Request, UINT8 Code) {
  Request->Status =
      (UINT8)(MailboxWithResultCode(Request->Status, Code) & ~MAILBOX_STATUS_IN_PROGRESS);
}

// Unlike Finish, leaves the in-progress bit as it was.
static VOID SetResultCode(MAILBOX_REQUEST *Request, UINT8 Code) {
  Request->Status = MailboxWithResultCode(Request->Status, Code);
}

// Node and socket channel that may index ChannelSample and reach the CSR service.
static BOOLEAN IsEntryLocationValid(CONST MAILBOX_ENTRY *Entry) {
  return (IsNodePresent(Entry->Node) && Entry->Channel < MAILBOX_SAMPLE_CHANNELS) ? TRUE : FALSE;
}

static VOID SetState(MAILBOX_SMI_CONTEXT *Context, UINT16 Index) {
  MAILBOX_REQUEST *Request = &Context->RequestCopy;
  UINT8 *State = &Context->AreaCopy.EntryState[Index];
  if (Request->Value > 1) {
    Finish(Request, MAILBOX_RESULT_UNRECOGNISED);
    return;
  }
  if (Request->Value == 0 && *State > 1) {
    return;  // an unknown state is left for its owner to mend
  }
  // Setting 1 on an entry that is already nonzero changes nothing and reports the state found:
  // with state 3, the request gets Value 3. With state 0 the entry becomes 1 and Value stays 1.
  if (Request->Value == 1 && *State != 0) {
    Request->Value = *State;
  } else {
    *State = Request->Value;
    Context->Changed |= MAILBOX_CHANGED_ENTRY_STATE;
  }
  Finish(Request, MAILBOX_RESULT_NONE);
}

// The request's Value selects the source: 0 takes the entry's rate record, 1 the channel sample
// stored in the area. Both need a valid descriptor, and any failure gives all ones.
static UINT64 EntryRate(MAILBOX_SMI_CONTEXT *Context, UINT16 Index) {
  CONST RAS_SHARED_AREA *Area = &Context->AreaCopy;
  CONST MAILBOX_ENTRY *Entry = &Area->Entry[Index];
  UINT8 Selector = Context->RequestCopy.Value;
  UINT8 Descriptor[MAILBOX_DESCRIPTOR_SIZE];
  if (Selector >= 2 || !CaptureDescriptor(Area, Entry->DescriptorIndex, Descriptor) ||
      (Descriptor[0] & MAILBOX_DESCRIPTOR_VALID) == 0) {
    return MAILBOX_ALL_ONES;
  }
  if (Selector == 1) {
    // Node and Channel come from the shared area and index ChannelSample, so they are checked
    // before the address is formed.
    if (!IsEntryLocationValid(Entry)) {
      return MAILBOX_ALL_ONES;
    }
    return (UINT64)mSampleFactor *
           ReadUnaligned64(ChannelSampleBytes(Area, Entry->Node, Entry->Channel));
  }
  UINT8 RateRecord[MAILBOX_RATE_RECORD_SIZE];
  if (!CaptureRateRecord(Area, Index, RateRecord)) {
    return MAILBOX_ALL_ONES;
  }
  // This source keeps only the low 32 bits of the product; the channel sample above is multiplied
  // in 64 bits.
  return (UINT32)(mSampleFactor * ReadUnaligned32(RateRecord + MAILBOX_RATE_RECORD_VALUE));
}

static VOID Rate(MAILBOX_SMI_CONTEXT *Context, UINT16 Index) {
  UINT64 Rate = EntryRate(Context, Index);
  // A rate of 0 is reported like a missing one, so a reader sees all ones for both.
  Context->AreaCopy.RateResult = Rate == 0 ? MAILBOX_ALL_ONES : Rate;
  Context->Changed |= MAILBOX_CHANGED_RATE_RESULT;
}

// The published table, whose slot 35 translates an entry's address.
RAS_MODULE_STATE static CONST RAS_SERVICE_TABLE *mServices;

VOID MailboxUseServiceTable(CONST RAS_SERVICE_TABLE *Services) { mServices = Services; }

[[nodiscard]] static EFI_STATUS TranslateEntryAddress(UINT64 Address, UINT8 *Channel) {
  if (mServices == nullptr || mServices->TranslateSystemAddress == nullptr) {
    return EFI_UNSUPPORTED;
  }
  UINT8 Socket, McIndex, Dimm, Rank, Bank, BankGroup, ChipId;
  UINT32 Row, Column;
  return mServices->TranslateSystemAddress(Address, &Socket, &McIndex, Channel, &Dimm, &Rank, &Row,
                                           &Column, &Bank, &BankGroup, &ChipId);
}

[[nodiscard]] static EFI_STATUS Counter(MAILBOX_SMI_CONTEXT *Context, UINT16 Index) {
  RAS_SHARED_AREA *Area = &Context->AreaCopy;
  MAILBOX_REQUEST *Request = &Context->RequestCopy;
  CONST MAILBOX_ENTRY *Entry = &Area->Entry[Index];
  UINT8 Descriptor[MAILBOX_DESCRIPTOR_SIZE];
  if (!CaptureDescriptor(Area, Entry->DescriptorIndex, Descriptor)) {
    SetResultCode(Request, MAILBOX_RESULT_TRANSLATION_FAILED);
    return Entry->DescriptorIndex >= MAILBOX_MAX_ENTRIES ? EFI_INVALID_PARAMETER
                                                         : EFI_ACCESS_DENIED;
  }
  UINT8 TranslatedChannel = RAS_NONE;
  EFI_STATUS Status = TranslateEntryAddress(
      ReadUnaligned64(Descriptor + MAILBOX_DESCRIPTOR_ADDRESS), &TranslatedChannel);
  if (EFI_ERROR(Status)) {
    SetResultCode(Request, MAILBOX_RESULT_TRANSLATION_FAILED);
    return Status;
  }
  if (!IsEntryLocationValid(Entry)) {
    SetResultCode(Request, MAILBOX_RESULT_UNRECOGNISED);
    Area->CounterResult = MAILBOX_ALL_ONES;
    Context->Changed |= MAILBOX_CHANGED_COUNTER_RESULT;
    return EFI_SUCCESS;
  }
  UINT8 Node = Entry->Node;
  UINT8 Channel = Entry->Channel;
  UINT32 Engine = RasReadCsr(Node, CSR_LEVEL_ALL, CSR_ENGINE_POSITION_HIGH);
  if (TranslatedChannel == EnginePositionChannel(Engine)) {
    SetResultCode(Request, MAILBOX_RESULT_ENGINE_CHANNEL);
  }
  Area->LastLocation = (UINT16)(Node | (Channel << 4));
  Area->LastEntry = Index;
  UINT32 Reading = RasReadSampleCsr(NodeToSocket(Node), 0, CHANNEL_COUNTER_CSR[Node & 1][Channel]);
  Area->CounterResult = AccumulateEntryCounter(Index, Reading, mSampleFactor);
  Context->Changed |= MAILBOX_CHANGED_COUNTER_LOCATION | MAILBOX_CHANGED_COUNTER_RESULT;
  return EFI_SUCCESS;
}

EFI_STATUS DispatchMailboxRequest(MAILBOX_SMI_CONTEXT *Context) {
  MAILBOX_REQUEST *Request = &Context->RequestCopy;
  // A code left by an earlier command must not mark this one as failed.
  SetResultCode(Request, MAILBOX_RESULT_NONE);
  Context->Changed |= MAILBOX_CHANGED_REQUEST;
  UINT16 Index = Request->EntryIndex;
  // EntryCount is itself a valid index: a count of 5 accepts 5 and refuses 6. It comes from the
  // shared area, so the fixed limit is needed as well to keep Index inside the 36-element arrays.
  if (Index > Context->AreaCopy.EntryCount || Index >= MAILBOX_MAX_ENTRIES) {
    Finish(Request, MAILBOX_RESULT_ENTRY_OUT_OF_RANGE);
    return EFI_SUCCESS;
  }
  switch (Request->Command) {
    case MAILBOX_COMMAND_GET_STATE:
      Request->Value = Context->AreaCopy.EntryState[Index];
      Finish(Request, MAILBOX_RESULT_NONE);
      return EFI_SUCCESS;
    case MAILBOX_COMMAND_SET_STATE:
      SetState(Context, Index);
      return EFI_SUCCESS;
    case MAILBOX_COMMAND_RATE:
      Rate(Context, Index);
      return EFI_SUCCESS;
    case MAILBOX_COMMAND_COUNTER:
      return Counter(Context, Index);
    default:
      Finish(Request, MAILBOX_RESULT_UNRECOGNISED);
      return EFI_SUCCESS;
  }
}

EFI_STATUS MailboxDispatch(VOID) {
  MAILBOX_SMI_CONTEXT Context;
  EFI_STATUS Status = CaptureSharedArea(&Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = CaptureRequest(&Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = DispatchMailboxRequest(&Context);
  // Commits even when the command failed, because the result code in Status has to reach the
  // caller.
  CommitMailboxContext(&Context);
  return Status;
}
