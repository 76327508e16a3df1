#include "RankOverflow.h"

#include "../platform/RasRegisters.h"
#include "../topology/CsrRouting.h"
#include "../topology/HostInfo.h"
#include "../topology/TopologyMap.h"
#include "FailedDevice.h"
#include "RasServices.h"

VOID ClearRankErrorCounter(UINT8 Node, UINT8 Channel, UINT8 Rank) {
  UINT32 Csr = RankErrorCounterCsr(Rank);
  UINT32 Value = RasReadCsr(Node, Channel, Csr);
  if ((Rank & 1) == 0) {
    Value = (Value & EVEN_RANK_COUNTER_KEEP) | EVEN_RANK_COUNTER_ARM;
  } else {
    Value = (Value & ODD_RANK_COUNTER_KEEP) | ODD_RANK_COUNTER_ARM;
  }
  RasWriteCsrUnchecked(Node, Channel, Csr, Value);
}

static VOID AcknowledgeSocketSignal(UINT8 Node) {
  UINT8 Socket = NodeToSocket(Node);
  UINT32 Signal = RasReadCsr(Socket, 0, CSR_SOCKET_ERROR_SIGNAL);
  Signal = (Signal | SOCKET_ERROR_SIGNAL_ENABLE) & ~SOCKET_ERROR_SIGNALLED;
  RasWriteCsrUnchecked(Socket, 0, CSR_SOCKET_ERROR_SIGNAL, Signal);
}

BOOLEAN CheckAndClearRankOverflow(UINT8 Node, UINT8 Channel, UINT8 Rank) {
  if (Rank >= RAS_LOGICAL_RANKS) {
    return FALSE;
  }
  UINT32 Bit = 1u << Rank;
  UINT32 Status = RasReadCsr(Node, Channel, CSR_RANK_OVERFLOW_STATUS) & 0xFFu;
  if ((Status & Bit) == 0) {
    return FALSE;
  }
  ClearRankErrorCounter(Node, Channel, Rank);
  RasWriteCsrUnchecked(Node, Channel, CSR_RANK_OVERFLOW_STATUS, Bit);
  if ((RasReadCsr(Node, Channel, CSR_RANK_OVERFLOW_STATUS) & Bit) != 0) {
    RasWriteCsrUnchecked(Node, Channel, CSR_RANK_OVERFLOW_STATUS, Bit);  // one retry only
  }
  AcknowledgeSocketSignal(Node);
  RecordFailedDevice(Node, Channel, Rank);
  return TRUE;
}

EFI_STATUS EFIAPI CheckRankErrorOverflow(UINT8 Node, UINT32 Mode, UINT8 *Found) {
  if (Node >= RAS_MAX_NODES || Found == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Found = 0;
  // A disabled node's registers are not ours, even where its channel records say enabled.
  if (Mode == RAS_MODE_QUERY_ONLY || !IsNodePresent(Node)) {
    return EFI_SUCCESS;
  }
  for (UINT8 Channel = 0; Channel < RAS_CHANNELS_PER_NODE; Channel++) {
    CONST RAS_CHANNEL_INFO *Info = GetChannelInfo(Node, Channel);
    if (Info == nullptr || Info->Enabled == 0) {
      continue;
    }
    for (UINT8 Rank = 0; Rank < RAS_LOGICAL_RANKS; Rank++) {
      if (CheckAndClearRankOverflow(Node, Channel, Rank)) {
        ClearRankErrorCounter(Node, Channel, Rank);
        *Found = 1;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_SUCCESS;
}
